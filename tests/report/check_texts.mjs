// Texts from a capture and from a file name reach the report as data,
// whatever they hold: for each case the page's code runs, shows the
// capture's name as given and the answer's texts as the JSON lines give
// them, and nothing of the texts became markup or code.
//   node check_texts.mjs CASES_JSON
// CASES_JSON: [{"report", "lines", "source"}]. Prints "ok" or the failures.
import { readFileSync } from 'node:fs';
import { finish, openBrowser, openReport } from './chromium.mjs';

const cases = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const failures = [];
const { page, close } = await openBrowser();
try {
  for (const c of cases) {
    const fail = (what) => failures.push(`${JSON.stringify(c.source)}: ${what}`);
    const lines = readFileSync(c.lines, 'utf8').split('\n').filter((l) => l).map((l) => JSON.parse(l));
    const answer = lines.find((l) => l.direction === 'from-server' && l.fields && l.fields.Comment !== undefined);
    if (!answer) { fail('no answer with texts in the JSON lines'); continue; }
    await openReport(page, c.report, fail);
    const seen = await page.evaluate((frame) => {
      const r = window.kestoReport;
      const m = r && r.messages.find((x) => x[6] && x[6].frame === frame && x[6].direction === 'from-server');
      if (m) r.timeline.focus(m);
      const json = document.getElementById('details-json');
      return {
        source: document.getElementById('source').textContent,
        fields: json ? JSON.parse(json.textContent) : null,
        owned: window.kestoOwned !== undefined,
        // The page's own elements only: three scripts (the library, the data, the code), no image, no element
        // a text could have opened.
        scripts: document.scripts.length,
        images: document.images.length,
        foreign: document.querySelectorAll('b, iframe, object, embed, marquee').length,
      };
    }, answer.frame);
    if (seen.source !== c.source) fail(`the page names the capture ${JSON.stringify(seen.source)}`);
    if (!seen.fields) fail('the answer with the texts is not shown');
    else
      for (const key of ['Name', 'Comment'])
        if (!seen.fields.fields || seen.fields.fields[key] !== answer.fields[key] || !answer.fields[key].includes('<'))
          fail(`${key}: page ${JSON.stringify(seen.fields.fields && seen.fields.fields[key])}, JSON ${JSON.stringify(answer.fields[key])}`);
    if (seen.owned) fail('a text ran as code');
    if (seen.scripts !== 3 || seen.images !== 0 || seen.foreign !== 0)
      fail(`texts became elements: ${seen.scripts} scripts, ${seen.images} images, ${seen.foreign} others`);
  }
} finally {
  await close();
}
finish(failures);

// ---- Tables (sortable) ----
function sortable(table) {
  const heads = table.querySelectorAll('th');
  heads.forEach((th, col) => {
    th.onclick = () => {
      const rows = Array.from(table.querySelectorAll('tr')).slice(1);
      const up = th.dataset.order !== 'up';
      heads.forEach((h) => delete h.dataset.order);
      th.dataset.order = up ? 'up' : 'down';
      const key = (r) => { const t = r.children[col].textContent; const n = parseFloat(t); return isNaN(n) || t === '-' ? t : n; };
      rows.sort((a, b) => { const x = key(a), y = key(b); const c = x < y ? -1 : x > y ? 1 : 0; return up ? c : -c; });
      rows.forEach((r) => table.appendChild(r));
    };
  });
}
function tables() {
  const body = $('tables-body');
  const make = (id, title, head, rows) => {
    body.appendChild(el('h3', {}, title));
    const t = el('table', { id });
    const tr = el('tr');
    head.forEach((h, i) => tr.appendChild(el('th', i === head.length - 1 ? { class: 'name' } : {}, h)));
    t.appendChild(tr);
    for (const r of rows) {
      const row = el('tr');
      r.forEach((v, i) => row.appendChild(el('td', i === r.length - 1 ? { class: 'name' } : {}, String(v))));
      t.appendChild(row);
    }
    body.appendChild(t);
    sortable(t);
  };
  make('table-messages', 'Messages', ['to server', 'from server', 'message'],
    Object.entries(stats.by_name).map(([n, c]) => [c.to_server, c.from_server, n]));
  make('table-statuses', 'Statuses other than AllOK', ['count', 'status'],
    Object.entries(stats.statuses_other_than_allok).map(([n, c]) => [c, n]));
  make('table-status-changes', 'Status changes', ['count', 'status change'],
    Object.entries(stats.status_changes).map(([n, c]) => [c, n]));
  const ms = (us) => (us === null ? '-' : (us / 1000).toFixed(3));
  make('table-latency', 'Latency from command to answer, ms', ['answered', 'min', 'median', 'p99', 'max', 'unanswered', 'command'],
    Object.entries(stats.latency_us).map(([n, l]) => [l.answered, ms(l.min), ms(l.median), ms(l.p99), ms(l.max), l.unanswered, n]));
  make('table-unanswered', 'Commands never answered', ['frame', 'stream', 'time', 'reason', 'command'],
    stats.unanswered.map((u) => [u.frame, u.stream, u.ts.toFixed(6), u.reason, u.name]));
}

function thinning() {
  const t = data.thinning;
  const lines = [];
  lines.push(`${data.messages} messages decoded; the page holds ${msgs.length} of them with their fields.`);
  const sampled = (seen, kept, stride, what) => stride > 1
    ? `Of ${seen} ${what} one in ${stride} is kept (${kept}), evenly over the capture.`
    : `Every one of the ${seen} ${what} is kept.`;
  if (t.stride > 1 || t.status_changes_stride > 1 || t.problems_stride > 1) {
    lines.push('Thinned by the program, each kind of message on its own: ' + sampled(t.ordinary_seen, t.ordinary_kept, t.stride, 'ordinary messages') +
      ' ' + sampled(t.status_changes_seen, t.status_changes_kept, t.status_changes_stride, 'status changes') +
      ' ' + sampled(t.problems_seen, t.problems_kept, t.problems_stride, 'problems (failed answers and results, truncated and unlisted messages, guessed pairings, new longest waits of a command)') +
      ' The first of each kind is always kept.');
  } else lines.push('Nothing was thinned: every message is on the page.');
  if (t.marks_seen > t.marks_kept) lines.push(`Of ${t.marks_seen} stream events, resets and unanswered commands the first ${t.marks_kept} are drawn; all are counted.`);
  lines.push(`Messages of more than ${t.fields_bytes} bytes (large multi-results) are drawn without their fields; their points are drawn.`);
  lines.push(win ? 'Counts, tables and latency figures are over every message in the window of --since/--until; nothing outside it is drawn.'
    : 'Counts, tables and latency figures are over every message.');
  const b = $('thinning-body');
  const thinned = t.stride > 1 || t.status_changes_stride > 1 || t.problems_stride > 1;
  lines.forEach((l) => b.appendChild(el('p', { id: thinned ? 'thinned' : 'not-thinned' }, l)));
}

// Each view's drawing is marked, so that a slow one shows in the browser's profile.

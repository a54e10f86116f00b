// ---- Overview ----
function overview() {
  const body = $('overview-body');
  body.innerHTML = '';
  if (data.messages === 0) {
    body.appendChild(el('p', { class: 'plain', id: 'empty-note' }, 'The capture holds no message of the watched ports.'));
  }
  const span = el('table', { id: 'overview-span' });
  const row = (t, k, v, key) => {
    const tr = el('tr');
    tr.appendChild(el('td', { class: 'name' }, k));
    const td = el('td', key ? { 'data-stat': key } : {}, String(v));
    tr.appendChild(td);
    t.appendChild(tr);
  };
  if (win) {
    const r = el('tr', { id: 'overview-window' });
    r.appendChild(el('td', { class: 'name' }, 'window (--since, --until)'));
    r.appendChild(el('td', {}, `${win.since_us !== undefined ? utc(win.since_us) : 'start'} to ${win.until_us !== undefined ? utc(win.until_us) : 'end'}: only what lies in it is counted and drawn`));
    span.appendChild(r);
  }
  if (data.messages > 0) {
    row(span, 'first message', utc(data.first_us));
    row(span, 'last message', utc(data.last_us));
    row(span, 'span', seconds(data.last_us - data.first_us));
  }
  row(span, 'frames', stats.frames, 'frames');
  row(span, 'frames of watched ports', stats.watched_frames, 'watched_frames');
  row(span, 'messages', stats.messages, 'messages');
  row(span, 'connections', data.lanes.length, 'connections');
  body.appendChild(span);
  if (data.lanes.length === 1) body.appendChild(el('p', { class: 'plain', id: 'one-connection-note' }, 'The capture holds one connection only.'));
  if (data.lanes.length > 0) {
    const t = el('table', { id: 'overview-connections' });
    t.innerHTML = '<tr><th>stream</th><th class="name">client</th><th class="name">server</th><th>messages</th><th>first</th><th>last</th></tr>';
    data.lanes.forEach((l, i) => {
      const tr = el('tr');
      [l.stream, l.client, l.server, l.messages, utc(l.first_us), utc(l.last_us)].forEach((v, j) =>
        tr.appendChild(el('td', j === 1 || j === 2 ? { class: 'name' } : {}, String(v))));
      tr.style.cursor = 'pointer';
      tr.onclick = () => timeline.show(l.first_us, l.last_us, null);
      t.appendChild(tr);
    });
    body.appendChild(t);
  }
  const kinds = el('table', { id: 'overview-kinds' });
  kinds.innerHTML = '<tr><th class="name">kind</th><th>to server</th><th>from server</th></tr>';
  data.kinds.forEach((c, i) => {
    if (c[0] + c[1] === 0) return;
    const tr = el('tr');
    tr.appendChild(el('td', { class: 'name' }, KIND[i]));
    tr.appendChild(el('td', { 'data-stat': 'kind-to-' + KIND[i] }, String(c[0])));
    tr.appendChild(el('td', { 'data-stat': 'kind-from-' + KIND[i] }, String(c[1])));
    kinds.appendChild(tr);
  });
  body.appendChild(el('h3', {}, 'Messages by kind and direction'));
  body.appendChild(kinds);

  // Every problem with its count; each links to where it first happened.
  const failed = Object.values(stats.statuses_other_than_allok).reduce((a, b) => a + b, 0);
  const firstMsg = (f) => msgs.find((m) => m[4] & f);
  const firstMark = (p) => marks.find((m) => p(m[2]));
  const problems = [
    ['failed answers and results (status other than AllOK)', 'failed', failed, firstMsg(FAILED)],
    ['unanswered commands', 'unanswered', stats.unanswered.length, firstMark((w) => w === 'unanswered')],
    ['gaps', 'gaps', stats.gaps, firstMark((w) => w === 'gap')],
    ['bytes lost', 'bytes_lost', stats.bytes_lost, firstMark((w) => w === 'gap' || w === 'cut-by-capture' || w === 'segment-dropped')],
    ['framing problems', 'framing_problems', stats.framing_problems, firstMark((w) => w === 'framing-problem')],
    ['buffer overflows', 'buffer_overflows', stats.buffer_overflows, firstMark((w) => w === 'overflow')],
    ['connections reset', 'resets', stats.connections.reset, firstMark((w) => w === 'connection-reset')],
    ['messages cut off by the end of the capture', 'cut_off_by_end', stats.cut_off_by_end, firstMark((w) => w === 'ended-inside')],
    ['messages cut off by a closed connection', 'cut_off_by_close', stats.cut_off_by_close, firstMark((w) => w === 'closed-inside')],
    ['messages cut off by an idle connection', 'cut_off_by_idle', stats.cut_off_by_idle, firstMark((w) => w === 'idle-inside')],
    ['messages shorter than their layout', 'truncated', stats.truncated, firstMsg(TRUNCATED)],
    ['frames cut short by the snapshot length', 'cut_frames', stats.cut_frames, firstMark((w) => w === 'cut-by-capture')],
    ['frames dropped by the capture', 'dropped', stats.dropped === null ? 0 : stats.dropped, null],
    ['answers without a command', 'answers_without_command', stats.answers_without_command, null],
    ['pairings guessed among several waiting commands', 'pairings_guessed', stats.pairings_guessed, firstMsg(GUESSED)],
  ];
  body.appendChild(el('h3', {}, 'Problems'));
  const pt = el('table', { id: 'overview-problems' });
  pt.innerHTML = '<tr><th class="name">problem</th><th>count</th><th class="name">first seen</th></tr>';
  for (const [label, key, count, where] of problems) {
    const tr = el('tr', { class: count > 0 ? 'problem' : 'problem-none' });
    tr.appendChild(el('td', { class: 'name' }, label));
    tr.appendChild(el('td', { 'data-stat': key }, String(count)));
    const td = el('td', { class: 'name' });
    if (count > 0 && where) {
      const a = el('a', { href: '#timeline', 'data-problem': key }, utc(where[0]));
      a.onclick = () => timeline.focus(where);
      td.appendChild(a);
    }
    tr.appendChild(td);
    pt.appendChild(tr);
  }
  body.appendChild(pt);
}


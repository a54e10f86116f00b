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
    r.appendChild(el('td', {}, `${win.since_us !== undefined ? when(win.since_us) : 'start'} to ${win.until_us !== undefined ? when(win.until_us) : 'end'}: only what lies in it is counted and drawn`));
    span.appendChild(r);
  }
  if (data.messages > 0) {
    row(span, 'first message', when(data.first_us));
    row(span, 'last message', when(data.last_us));
    row(span, 'span', seconds(data.last_us - data.first_us));
  }
  row(span, 'frames', stats.frames, 'frames');
  row(span, 'frames of watched ports', stats.watched_frames, 'watched_frames');
  row(span, 'messages', stats.messages, 'messages');
  const silent = data.silent_connections;
  row(span, 'connections', data.thinning.lanes_total + silent.connections, 'connections');
  if (data.thinning.lanes_kept < data.thinning.lanes_total)
    row(span, 'connections on the page', `${data.thinning.lanes_kept} of the ${data.thinning.lanes_total} that carried messages: those whose messages the page keeps`, 'lanes_kept');
  if (silent.connections > 0)
    row(span, 'connections that carried no message', `${silent.connections}: ${silent.closed} closed, ${silent.reset} reset, ${silent.open_at_end} still open at the end; one line of the timeline`, 'silent_connections');
  body.appendChild(span);
  if (data.lanes.length === 1) body.appendChild(el('p', { class: 'plain', id: 'one-connection-note' }, 'The capture holds one connection only.'));
  if (data.lanes.length > 0) {
    // A click on a row shows the connection's span in the timeline.
    body.appendChild(pagedTable('overview-connections', ['stream', 'client', 'server', 'messages', 'first', 'last'],
      data.lanes.map((l) => [l.stream, l.client, l.server, l.messages, { text: when(l.first_us), sort: l.first_us },
        { text: when(l.last_us), sort: l.last_us }, l]), { names: [1, 2], page: 20, onRow: (r) => timeline.show(r[6].first_us, r[6].last_us) }));
  }
  const kinds = el('table', { id: 'overview-kinds' });
  kinds.innerHTML = '<tr><th class="name">kind</th><th>to server</th><th>from server</th></tr>';
  KIND.forEach((k, i) => {
    const c = data.kinds[k];
    if (c.to_server + c.from_server === 0) return;
    const tr = el('tr');
    tr.appendChild(el('td', { class: 'name' }, k));
    tr.appendChild(el('td', { 'data-stat': 'kind-to-' + k }, String(c.to_server)));
    tr.appendChild(el('td', { 'data-stat': 'kind-from-' + k }, String(c.from_server)));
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
    ['unanswered commands', 'unanswered', data.unanswered_total, firstMark((w) => w === 'unanswered')],
    ['answers that came late (after their command was overdue)', 'late_answers', data.late_answers, firstMsg(LATE)],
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
  // Whatever else the summary counts: a count of its own, or a table of
  // counts by name (record statuses, late answers by server...), under
  // the summary's key.
  // Figures of the summary that are no problem, or are shown above.
  const known = new Set(['frames', 'watched_frames', 'ports', 'messages', 'by_name', 'statuses_other_than_allok',
    'status_changes', 'connections', 'latency_us', 'unanswered', 'evictions', 'cut_off_by_eviction', 'records',
    'answer_timeout_us', 'unanswered_count', 'unanswered_not_listed', 'answers_overdue', 'answers_overdue_not_listed',
    'by_server', 'by_connection', 'record_statuses_by_message', ...problems.map((p) => p[1])]);
  const LABELS = {
    records_not_allok: 'records with a measurement status other than AllOK',
    record_statuses_other_than_allok: 'record status',
    answers_overdue_count: 'commands that waited past the answer timeout (--answer-timeout)',
  };
  const label = (k) => LABELS[k] || k.replace(/_/g, ' ');
  for (const [k, v] of Object.entries(stats)) {
    if (known.has(k)) continue;
    if (typeof v === 'number') problems.push([label(k), k, v, null]);
    else if (v && typeof v === 'object' && !Array.isArray(v) && Object.values(v).every((x) => typeof x === 'number'))
      for (const [name, count] of Object.entries(v)) problems.push([`${label(k)}: ${name}`, `${k}.${name}`, count, null]);
  }
  for (const k of ['evictions', 'cut_off_by_eviction'])
    if (typeof stats[k] === 'number') problems.push([k === 'evictions' ? 'directions evicted from the full flow table' : 'messages cut off by an eviction', k, stats[k], null]);
  body.appendChild(el('h3', {}, 'Problems'));
  const pt = el('table', { id: 'overview-problems' });
  pt.innerHTML = '<tr><th class="name">problem</th><th>count</th><th class="name">first seen</th></tr>';
  for (const [label, key, count, where] of problems) {
    const tr = el('tr', { class: count > 0 ? 'problem' : 'problem-none' });
    tr.appendChild(el('td', { class: 'name' }, label));
    tr.appendChild(el('td', { 'data-stat': key }, String(count)));
    const td = el('td', { class: 'name' });
    if (count > 0 && where) {
      const a = el('a', { href: '#timeline', 'data-problem': key }, when(where[0]));
      a.onclick = () => timeline.focus(where);
      td.appendChild(a);
    }
    tr.appendChild(td);
    pt.appendChild(tr);
  }
  body.appendChild(pt);
}


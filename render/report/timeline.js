// ---- Timeline ----
// One lane per connection, grouped by server; connections that never
// carried a message are one line at the bottom. Where a lane has more
// marks than pixels it shows their density per column, coloured by the
// worst problem in the column; zoomed in, the marks come back.
const timeline = (function () {
  const canvas = $('timeline-canvas');
  const ctx = canvas.getContext('2d');
  const TOP = 30, LEFT = 170, RIGHT = 10;
  const silent = data.silent_connections || { connections: 0 };
  // Lanes in the order of their server, then of their connection.
  const order = data.lanes.map((l, i) => i).sort((a, b) => {
    const x = data.lanes[a], y = data.lanes[b];
    return x.server < y.server ? -1 : x.server > y.server ? 1 : x.stream - y.stream;
  });
  // More connections than rows a page can hold: consecutive lanes (of one
  // server) share a row, which says which streams it holds.
  const MAX_ROWS = 2000;
  const group = Math.max(1, Math.ceil(data.lanes.length / MAX_ROWS));
  const rowOf = new Array(data.lanes.length);
  const rowLanes = [];  // [first lane, how many] of each row
  {
    let row = -1, server = null, inRow = 0;
    for (const lane of order) {
      if (row < 0 || inRow === group || data.lanes[lane].server !== server) {
        rowLanes.push([lane, 0]);
        row++; inRow = 0; server = data.lanes[lane].server;
      }
      rowOf[lane] = row;
      rowLanes[row][1]++;
      inRow++;
    }
  }
  const laneRows = rowLanes.length;
  const rows = (laneRows > 0 || silent.connections === 0 ? Math.max(laneRows, 1) : 0) + (silent.connections > 0 ? 1 : 0);
  // Lanes shrink to keep the canvas within what a browser draws; below 24
  // pixels a lane has no label of its own.
  const LANE = Math.max(6, Math.min(40, Math.floor(20000 / rows)));
  const labelled = LANE >= 24;
  const servers = [...new Set(data.lanes.map((l) => l.server))].sort();
  api.serverColour = (server) => SERVER_PALETTE[Math.max(servers.indexOf(server), 0) % SERVER_PALETTE.length];
  // The whole capture (with a window, its frames outside it too), or the messages.
  const whole = data.capture && data.capture.last_us > 0
    ? [Math.min(data.capture.first_us, data.first_us || Infinity), Math.max(data.capture.last_us, data.last_us)]
    : [data.first_us, data.last_us];
  const full = () => { const p = (whole[1] - whole[0]) * 0.02 + 500; return [whole[0] - p, whole[1] + p]; };
  let [t0, t1] = full();
  let drawn = [];  // [x, y, item, what] of the marks drawn, for hovering and clicking
  let hovered = null;
  // The legend draws each thing as the timeline does.
  const legend = $('timeline-legend');
  const key = (shape, colour, text) => {
    const span = el('span');
    span.appendChild(el('i', { class: 'key-' + shape, style: `background:${colour}` }));
    span.appendChild(document.createTextNode(text));
    legend.appendChild(span);
  };
  KIND.forEach((k, i) => key('dot', KIND_COLOUR[i], k));
  key('big-dot', RED, 'failed answer or result');
  key('ring', LATE_COLOUR, 'late answer (after its command was overdue)');
  key('square', RED, 'unanswered command');
  key('bar', ORANGE, 'gap, reset, stream problem');
  key('tick', '#2a9d3a', 'connection opened');
  key('tick', '#555', 'closed');
  key('tick', '#bbb', 'still open at the end');
  key('line', '#999', 'a command joined to its answer');
  key('density', 'linear-gradient(90deg,#cfd8e6,#24394f)', 'many messages in a column: how many, by height and shade; a strip above in red or orange where a problem is among them');
  if (win) key('square', '#ccc', 'outside --since/--until');

  function size() {
    const w = canvas.clientWidth || 800;
    canvas.width = w * devicePixelRatio;
    canvas.height = (TOP + rows * LANE + 10) * devicePixelRatio;
    canvas.style.height = (TOP + rows * LANE + 10) + 'px';
  }
  const width = () => (canvas.width / devicePixelRatio) - LEFT - RIGHT;
  const xOf = (t) => LEFT + (t - t0) / (t1 - t0) * width();
  const tOf = (x) => t0 + (x - LEFT) / width() * (t1 - t0);
  const yOf = (lane) => TOP + rowOf[lane] * LANE;
  // Where in its lane a kind is drawn: commands at the top, answers in the
  // middle, results and status changes at the bottom.
  const rowY = (kind) => [0.22, 0.5, 0.78, 0.78, 0.78][kind] * LANE;
  const worst = (m) => (m[4] & FAILED) ? 3 : (m[4] & (LATE | TRUNCATED)) ? 2 : 0;
  // A command and its answer, found by frame among the kept messages.
  const byFrame = new Map();
  for (const m of msgs) if (m[6] && m[6].frame) byFrame.set(m[6].frame, m);
  const partner = (m) => {
    if (!m[6]) return null;
    const other = m[2] === 1 ? m[6].request_frame : m[2] === 0 ? m[6].response_frame : undefined;
    return other ? byFrame.get(other) || null : null;
  };
  function join(m, strong) {
    const o = partner(m);
    if (!o) return;
    const [c, a] = m[2] === 0 ? [m, o] : [o, m];
    ctx.strokeStyle = strong ? '#333' : 'rgba(120,120,120,0.6)';
    ctx.lineWidth = strong ? 1.5 : 1;
    ctx.beginPath();
    ctx.moveTo(xOf(c[0]), yOf(c[1]) + rowY(0));
    ctx.lineTo(xOf(a[0]), yOf(a[1]) + rowY(1));
    ctx.stroke();
    ctx.lineWidth = 1;
  }

  function draw() {
    const W = canvas.width / devicePixelRatio;
    ctx.setTransform(devicePixelRatio, 0, 0, devicePixelRatio, 0, 0);
    ctx.clearRect(0, 0, W, canvas.height);
    ctx.font = '11px sans-serif';
    drawn = [];
    let lastServer = null;
    for (let row = 0; row < rows; row++) {
      const y = TOP + row * LANE;
      ctx.fillStyle = row % 2 ? '#f6f6f6' : '#fff';
      ctx.fillRect(LEFT, y, W - LEFT, LANE);
      if (row >= laneRows) continue;
      const [firstLane, together] = rowLanes[row];
      const l = data.lanes[firstLane];
      // A line between the servers' groups, the server named once.
      if (l.server !== lastServer) {
        ctx.fillStyle = api.serverColour(l.server);
        ctx.fillRect(0, y, 4, LANE);
        if (row > 0) { ctx.fillStyle = '#888'; ctx.fillRect(0, y, W, 1); }
      } else {
        ctx.fillStyle = api.serverColour(l.server);
        ctx.fillRect(0, y, 4, LANE);
      }
      if (together > 1) {
        ctx.fillStyle = '#333';
        if (labelled || l.server !== lastServer) ctx.fillText(`${together} connections from stream ${l.stream} > ${l.server}`, 8, y + Math.min(LANE, 11));
      } else if (labelled) {
        ctx.fillStyle = '#333';
        ctx.fillText(`stream ${l.stream} ${l.client}`, 8, y + LANE * 0.4);
        ctx.fillText(`> ${l.server}`, 8, y + LANE * 0.4 + 14);
      } else if (l.server !== lastServer) {
        ctx.fillStyle = '#333';
        ctx.fillText(`> ${l.server}`, 8, y + Math.min(LANE, 11));
      }
      lastServer = l.server;
    }
    // The connections without a message: one line, their span drawn.
    if (silent.connections > 0) {
      const y = TOP + laneRows * LANE;
      ctx.fillStyle = '#333';
      ctx.fillText(`${silent.connections} silent`, 8, y + Math.min(LANE, 14) - 2);
      const a = Math.max(xOf(silent.first_us), LEFT), b = Math.min(xOf(silent.last_us), W - RIGHT);
      if (b >= a) { ctx.fillStyle = '#bbb'; ctx.fillRect(a, y + 2, Math.max(b - a, 2), LANE - 4); }
      drawn.push([a, y + LANE / 2, silent, 'silent']);
    }
    // Outside the window: greyed, nothing drawn there.
    if (win) {
      ctx.fillStyle = 'rgba(150,150,150,0.35)';
      const right = W - RIGHT;
      if (win.since_us !== undefined && win.since_us > t0) {
        const x = Math.min(xOf(win.since_us), right);
        ctx.fillRect(LEFT, TOP, x - LEFT, rows * LANE);
      }
      if (win.until_us !== undefined && win.until_us < t1) {
        const x = Math.max(xOf(win.until_us), LEFT);
        ctx.fillRect(x, TOP, right - x, rows * LANE);
      }
      ctx.fillStyle = '#555';
      for (const b of [win.since_us, win.until_us])
        if (b !== undefined && b >= t0 && b <= t1) ctx.fillRect(xOf(b) - 1, TOP - 4, 2, rows * LANE + 4);
    }
    // The time axis: round times, the date where it changes, a light grid.
    const axis = timeTicks(t0, t1, width());
    for (const tick of axis.ticks) {
      const x = xOf(tick.t);
      ctx.fillStyle = 'rgba(0,0,0,0.08)';
      ctx.fillRect(x, TOP, 1, rows * LANE);
      ctx.fillStyle = '#555';
      ctx.fillRect(x, TOP - 4, 1, 4);
      const w = ctx.measureText(tick.label).width;
      const at = Math.max(LEFT, Math.min(x - w / 2, W - RIGHT - w));
      ctx.fillText(tick.label, at, TOP - 7);
      if (tick.date) ctx.fillText(tick.date, Math.max(LEFT, Math.min(x - w / 2, W - RIGHT - 60)), TOP - 19);
    }
    ctx.fillStyle = '#555';
    ctx.fillText(ZONE.name, 8, TOP - 7);
    // Messages, lane by lane: marks where they are few enough to tell apart,
    // else the count per pixel column.
    const columns = Math.max(1, Math.floor(width()));
    const inView = new Array(laneRows).fill(0);
    for (const m of msgs) if (m[0] >= t0 && m[0] <= t1) inView[rowOf[m[1]]]++;
    const denseRow = inView.map((n) => n > columns / 3);
    const dense = rowOf.map((r) => denseRow[r]);
    const density = new Map();  // row -> [counts, worst]
    const visible = [];
    for (const m of msgs) {
      if (m[0] < t0 || m[0] > t1) continue;
      if (dense[m[1]]) {
        let d = density.get(rowOf[m[1]]);
        if (!d) { d = [new Uint32Array(columns), new Uint8Array(columns)]; density.set(rowOf[m[1]], d); }
        const c = Math.min(columns - 1, Math.max(0, Math.floor(xOf(m[0]) - LEFT)));
        d[0][c]++;
        d[1][c] = Math.max(d[1][c], worst(m));
      } else visible.push(m);
    }
    // Problem marks count in the density too.
    for (const k of marks) {
      if (k[0] < t0 || k[0] > t1 || !dense[k[1]] || k[2].startsWith('connection-open') || k[2] === 'connection-close') continue;
      const d = density.get(rowOf[k[1]]);
      if (!d) continue;
      const c = Math.min(columns - 1, Math.max(0, Math.floor(xOf(k[0]) - LEFT)));
      d[0][c]++;
      d[1][c] = Math.max(d[1][c], k[2] === 'unanswered' ? 3 : 2);
    }
    for (const [row, [counts, bad]] of density) {
      let most = 1;
      for (const n of counts) if (n > most) most = n;
      const y = TOP + row * LANE;
      // Below, how many (by height and shade, logarithmic); above it, a
      // strip in the colour of the worst problem of the column, so that a
      // lossy stream still shows where its messages are.
      const strip = Math.max(2, Math.min(6, LANE / 5));
      for (let c = 0; c < columns; c++) {
        if (counts[c] === 0) continue;
        const share = Math.log(1 + counts[c]) / Math.log(1 + most);
        ctx.fillStyle = `rgba(36,57,79,${0.25 + 0.75 * share})`;
        const h = Math.max(1, (LANE - strip - 4) * share);
        ctx.fillRect(LEFT + c, y + LANE - 2 - h, 1, h);
        if (bad[c]) {
          ctx.fillStyle = bad[c] === 3 ? RED : ORANGE;
          ctx.fillRect(LEFT + c, y + 1, 1, strip);
        }
      }
      drawn.push([LEFT, y + LANE / 2, { row, counts, columns }, 'density']);
    }
    // Joined commands and answers: all of them when few are in view, else
    // the hovered one's.
    if (visible.length <= 400) for (const m of visible) if (m[2] === 1) join(m, false);
    // Failed and late ones last, on top.
    const radius = Math.max(2, Math.min(3, LANE / 8));
    for (const pass of [false, true]) {
      for (const m of visible) {
        const bad = (m[4] & (FAILED | UNANSWERED | LATE)) !== 0;
        if (bad !== pass) continue;
        const x = xOf(m[0]);
        const y = yOf(m[1]) + rowY(m[2]);
        const failed = (m[4] & (FAILED | UNANSWERED)) !== 0;
        ctx.fillStyle = failed ? RED : KIND_COLOUR[m[2]];
        ctx.beginPath(); ctx.arc(x, y, failed ? radius + 2 : radius, 0, 7); ctx.fill();
        if (m[4] & LATE) {
          ctx.strokeStyle = LATE_COLOUR; ctx.lineWidth = 2;
          ctx.beginPath(); ctx.arc(x, y, radius + 4, 0, 7); ctx.stroke(); ctx.lineWidth = 1;
        }
        drawn.push([x, y, m, 'message']);
      }
    }
    if (hovered && hovered[3] === 'message') join(hovered[2], true);
    // Gaps, resets, stream problems and unanswered commands.
    for (const k of marks) {
      if (k[0] < t0 || k[0] > t1) continue;
      // A dense row shows its problems in its strip.
      if (dense[k[1]] && !k[2].startsWith('connection-')) continue;
      const x = xOf(k[0]);
      const y = yOf(k[1]);
      if (k[2] === 'unanswered') {
        ctx.fillStyle = RED;
        const s = Math.min(10, LANE / 3);
        ctx.fillRect(x - s / 2, y + rowY(0) - s / 2, s, s);
        drawn.push([x, y + rowY(0), k, 'mark']);
      } else if (k[2] === 'connection-open' || k[2] === 'connection-close' || k[2] === 'connection-open-at-end') {
        // A lane's beginning and end: thin ticks at its edges.
        ctx.fillStyle = k[2] === 'connection-open' ? '#2a9d3a' : k[2] === 'connection-close' ? '#555' : '#bbb';
        ctx.fillRect(x - 1, y + 1, 2, LANE - 2);
        drawn.push([x, y + LANE - 6, k, 'mark']);
      } else {
        ctx.fillStyle = ORANGE;
        ctx.fillRect(x - 2, y + 2, 4, LANE - 4);
        drawn.push([x, y + LANE / 2, k, 'mark']);
      }
    }
    $('timeline-range').textContent = `${when(t0)} to ${when(t1)} (${seconds(t1 - t0)})`;
    shown = { dense: density.size, marks: drawn.filter((d) => d[3] === 'message').length };
  }
  let shown = { dense: 0, marks: 0 };
  function nearest(ev) {
    const r = canvas.getBoundingClientRect();
    const x = ev.clientX - r.left, y = ev.clientY - r.top;
    let best = null, bd = 64;
    for (const d of drawn) {
      if (d[3] === 'density' || d[3] === 'silent') continue;
      const dd = (d[0] - x) ** 2 + (d[1] - y) ** 2;
      if (dd < bd) { bd = dd; best = d; }
    }
    if (best) return best;
    // A column of a dense lane, or the silent connections' line.
    for (const d of drawn) {
      if (d[3] === 'silent' && y >= d[1] - LANE / 2 && y < d[1] + LANE / 2) return d;
      if (d[3] !== 'density' || y < d[1] - LANE / 2 || y >= d[1] + LANE / 2) continue;
      const c = Math.floor(x - LEFT);
      if (c >= 0 && c < d[2].columns && d[2].counts[c] > 0) return [x, y, { row: d[2].row, count: d[2].counts[c], t: tOf(x) }, 'column'];
    }
    return null;
  }
  const stride = data.thinning.stride;
  function describe(d) {
    if (d[3] === 'message') {
      const m = d[2];
      const o = partner(m);
      return `${data.names[m[3]]} (${KIND[m[2]]})` + (m[6] && m[6].frame ? ` frame ${m[6].frame}` : '') +
        (m[6] && m[6].frames && m[6].frames[0] !== m[6].frames[1] ? ` (frames ${m[6].frames[0]}-${m[6].frames[1]})` : '') +
        (m[5] >= 0 ? `, latency ${(m[5] / 1000).toFixed(3)} ms` : '') + ((m[4] & LATE) ? ', late' : '') +
        (o ? (m[2] === 0 ? `, answered in frame ${o[6].frame}` : `, answers frame ${o[6].frame}`) : '') + `, ${when(m[0])}`;
    }
    if (d[3] === 'silent')
      return `${silent.connections} connections carried no message: opened ${when(silent.first_us)} to ${when(silent.last_us)}; ` +
        `${silent.closed} closed, ${silent.reset} reset, ${silent.open_at_end} still open at the end` +
        (silent.connections > silent.closed + silent.reset + silent.open_at_end
          ? `, ${silent.connections - silent.closed - silent.reset - silent.open_at_end} left the flow table without an end` : '');
    if (d[3] === 'column')
      return `${d[2].count} messages kept here` + (stride > 1 ? ` (one in ${stride} of the ordinary ones)` : '') + `, near ${when(d[2].t)}: zoom in to see them`;
    const k = d[2];
    let text = `${k[2]}` + (k[3].frame ? ` frame ${k[3].frame}` : k[3].request_frame ? ` frame ${k[3].request_frame}` : '') + `, ${when(k[0])}`;
    if (k[3].name) text += `, ${k[3].name}`;
    if (k[3].waiting && k[3].waiting.length > 0)
      text += `, waiting: ${k[3].waiting.map((f) => `${f} ${commandAt(f) || '(command not on the page)'}`).join(', ')}`;
    return text;
  }
  function select(d, quiet) {
    api.selected = d ? (d[3] === 'message' ? d[2][6] : d[3] === 'mark' ? d[2][3] : null) : null;
    const box = $('details');
    if (!d) return;
    box.textContent = '';
    box.appendChild(el('div', { class: 'plain', id: 'details-title' }, describe(d)));
    if (d[3] === 'column' || d[3] === 'silent') return;
    const fields = api.selected;
    if (fields === null) {
      box.appendChild(el('div', {}, `Its fields are not on the page (a message of more than ${data.thinning.fields_bytes} bytes): the JSON output (--format=json) has them.`));
    } else {
      box.appendChild(el('pre', { id: 'details-json' }, JSON.stringify(fields, null, 1)));
      // The address of the page points at what is selected.
      const frame = fields.frame || fields.request_frame;
      if (frame && !quiet) history.replaceState(null, '', '#frame=' + frame);
    }
  }
  let drag = null;
  canvas.addEventListener('mousedown', (ev) => { drag = { x: ev.clientX, t0, t1, moved: false }; });
  window.addEventListener('mouseup', (ev) => {
    if (drag && !drag.moved) select(nearest(ev));
    drag = null;
  });
  canvas.addEventListener('mousemove', (ev) => {
    const tip = $('tooltip');
    if (drag) {
      const dx = ev.clientX - drag.x;
      if (Math.abs(dx) > 2) drag.moved = true;
      const dt = dx / width() * (drag.t1 - drag.t0);
      set(drag.t0 - dt, drag.t1 - dt);
      return;
    }
    const d = nearest(ev);
    const was = hovered;
    hovered = d;
    if (d) {
      tip.style.display = 'block';
      tip.style.left = (ev.clientX + 12) + 'px';
      tip.style.top = (ev.clientY + 12) + 'px';
      tip.textContent = describe(d);
    } else tip.style.display = 'none';
    if ((was && was[2]) !== (d && d[2])) draw();
  });
  canvas.addEventListener('mouseleave', () => { $('tooltip').style.display = 'none'; });
  canvas.addEventListener('wheel', (ev) => {
    ev.preventDefault();
    const r = canvas.getBoundingClientRect();
    const at = tOf(ev.clientX - r.left);
    const f = ev.deltaY > 0 ? 1.25 : 0.8;
    // Down to a window of 10 microseconds: single messages apart.
    if (f < 1 && (t1 - t0) < 10) return;
    set(at - (at - t0) * f, at + (t1 - at) * f);
  }, { passive: false });
  canvas.addEventListener('dblclick', () => set(...full()));
  window.addEventListener('resize', () => { size(); draw(); });
  // A change of the range here moves every chart over time with it.
  function set(a, b) { t0 = a; t1 = b; draw(); timeAxis.set(a, b, follow); }
  function follow(a, b) { t0 = a; t1 = b; draw(); }
  timeAxis.views.push(follow);
  timeAxis.t0 = t0; timeAxis.t1 = t1;
  size(); draw();
  return {
    show(a, b) { const p = (b - a) * 0.05 + 500; set(a - p, b + p); },
    full() { set(...full()); },
    // Zooms to an item (a kept message or a mark) and selects it.
    focus(item, quiet) {
      const half = Math.max((t1 - t0) / 50, 1000);
      set(item[0] - half, item[0] + half);
      const d = drawn.find((x) => x[2] === item);
      if (d) select(d, quiet);
      return !!d;
    },
    draw,
    range: () => [t0, t1],
    // The geometry the charts line up with: the canvas's left edge in page
    // pixels, where time begins and how wide it runs.
    geometry() {
      const r = canvas.getBoundingClientRect();
      return { left: r.left + canvas.clientLeft, start: LEFT, width: width() };
    },
    // The x of a capture time on the canvas.
    xAt: (t) => xOf(t),
    // Where a kept message or mark is drawn, in page pixels (for the tests and links).
    where(item) {
      const d = drawn.find((x) => x[2] === item);
      if (!d) return null;
      const r = canvas.getBoundingClientRect();
      return { x: r.left + d[0], y: r.top + d[1], cx: d[0], cy: d[1] };
    },
    lanes: { height: LANE, rows, order, group },
    // How many lanes show density and how many messages are drawn one by one.
    shown: () => shown,
  };
})();
api.timeline = timeline;
api.messages = msgs;
api.marks = marks;
api.data = data;

// The name of the command sent in a frame: from the kept messages, the
// unanswered commands of the summary and the marks.
function commandAt(frame) {
  for (const m of msgs) if (m[2] === 0 && m[6] && m[6].frame === frame) return data.names[m[3]];
  for (const u of stats.unanswered) if (u.frame === frame) return u.name;
  for (const k of marks) if (k[2] === 'unanswered' && k[3].request_frame === frame) return k[3].name || null;
  return null;
}

// "#frame=N" in the address opens the page with that frame's message (or
// event) selected and shown; selecting one puts its frame there.
api.selectFrame = function (frame) {
  const carries = (f) => f && (f.frame === frame || f.request_frame === frame && f.event === 'unanswered' ||
    (f.frames && f.frames[0] <= frame && frame <= f.frames[1] && f.frame !== undefined && f.tag !== undefined));
  const item = msgs.find((m) => m[6] && m[6].frame === frame) || marks.find((k) => carries(k[3])) ||
    msgs.find((m) => carries(m[6]));
  const box = $('details');
  if (!item) {
    box.textContent = '';
    box.appendChild(el('div', { class: 'plain', id: 'details-title' },
      `Frame ${frame} carries no message or event kept on the page (see "What the page holds"); the JSON output has every one.`));
    return false;
  }
  $('timeline').scrollIntoView();
  return timeline.focus(item, true);
};
function followHash() {
  const m = /^#frame=(\d+)$/.exec(location.hash);
  if (m) api.selectFrame(Number(m[1]));
}
window.addEventListener('hashchange', followHash);

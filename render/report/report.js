// The report page: everything it shows comes from the data the analyzer
// wrote into #kesto-data; nothing is fetched.
'use strict';
(function () {
  const data = JSON.parse(document.getElementById('kesto-data').textContent);
  const stats = data.stats;
  const KIND = ['command', 'answer', 'result', 'status change', 'unlisted'];
  const KIND_COLOUR = ['#1f6fd1', '#2a9d3a', '#8a5cc7', '#d18b1f', '#888'];
  const RED = '#e00000';
  const FAILED = 1, UNANSWERED = 2, TRUNCATED = 4, GUESSED = 8, EXTREME = 16;
  const $ = (id) => document.getElementById(id);
  const el = (tag, attrs, text) => {
    const e = document.createElement(tag);
    for (const k in attrs || {}) e.setAttribute(k, attrs[k]);
    if (text !== undefined) e.textContent = text;
    return e;
  };
  const utc = (us) => new Date(Math.floor(us / 1000)).toISOString().replace('Z', '') +
    String(((us % 1000) + 1000) % 1000).padStart(3, '0') + 'Z';
  const seconds = (us) => (us / 1e6).toFixed(6) + ' s';
  // The plots' time axes in UTC, as the rest of the page.
  const tzDate = (ts) => uPlot.tzDate(new Date(ts * 1e3), 'Etc/UTC');
  const msgs = data.messages_kept;   // [time, lane, kind, name, flags, latency_us, fields]
  const marks = data.marks;          // [time, lane, what, fields]
  // The measured points: seven little-endian doubles each, in base64.
  const pointRows = (function () {
    const text = atob(data.points_f64);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    const f = new Float64Array(bytes.buffer);
    const rows = [];
    for (let i = 0; i + 7 <= f.length; i += 7)
      rows.push([f[i], f[i + 1], f[i + 2], f[i + 3], f[i + 4], (f[i + 5] & 1) ? 1 : 0, (f[i + 5] & 2) ? 1 : 0, f[i + 6]]);
    return rows;
  })();
  // The window of --since/--until, when one was given: only what lies in it
  // is drawn and counted; the timeline shows the rest of the capture greyed.
  const win = data.window;
  // Smallest and largest of many values (no spreading of large arrays into arguments).
  const extent = (values) => {
    let lo = Infinity, hi = -Infinity;
    for (const v of values) { if (v < lo) lo = v; if (v > hi) hi = v; }
    return [lo, hi];
  };
  const api = { selected: null };
  window.kestoReport = api;

  $('source').textContent = data.source;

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

  // ---- Timeline ----
  const timeline = (function () {
    const canvas = $('timeline-canvas');
    const ctx = canvas.getContext('2d');
    const LANE = 40, TOP = 24, LEFT = 170;
    const lanes = Math.max(data.lanes.length, 1);
    let t0 = data.first_us, t1 = Math.max(data.last_us, data.first_us + 1000);
    // The whole capture (with a window, its frames outside it too), or the messages.
    const whole = data.capture && data.capture.last_us > 0 ? [Math.min(data.capture.first_us, data.first_us || Infinity), Math.max(data.capture.last_us, data.last_us)]
      : [data.first_us, data.last_us];
    const full = () => { const pad = (whole[1] - whole[0]) * 0.02 + 500; return [whole[0] - pad, whole[1] + pad]; };
    [t0, t1] = full();
    let drawn = [];  // [x, y, item] of what was drawn, for hovering and clicking
    const legend = $('timeline-legend');
    KIND.forEach((k, i) => { legend.innerHTML += `<span><i style="background:${KIND_COLOUR[i]}"></i>${k}</span>`; });
    legend.innerHTML += `<span><i style="background:${RED}"></i>failed answer, unanswered command</span><span><i style="background:#f80;border-radius:0"></i>gap, reset, stream problem</span>` +
      `<span><i style="background:#2a9d3a;border-radius:0;width:3px"></i>connection opened</span><span><i style="background:#555;border-radius:0;width:3px"></i>closed</span><span><i style="background:#bbb;border-radius:0;width:3px"></i>still open at the end</span>` +
      (win ? `<span><i style="background:#ccc;border-radius:0"></i>outside --since/--until</span>` : '');

    function size() {
      const w = canvas.clientWidth || 800;
      canvas.width = w * devicePixelRatio;
      canvas.height = (TOP + lanes * LANE + 10) * devicePixelRatio;
      canvas.style.height = (TOP + lanes * LANE + 10) + 'px';
    }
    const xOf = (t) => LEFT + (t - t0) / (t1 - t0) * ((canvas.width / devicePixelRatio) - LEFT - 10);
    const tOf = (x) => t0 + (x - LEFT) / ((canvas.width / devicePixelRatio) - LEFT - 10) * (t1 - t0);
    function draw() {
      const W = canvas.width / devicePixelRatio;
      ctx.setTransform(devicePixelRatio, 0, 0, devicePixelRatio, 0, 0);
      ctx.clearRect(0, 0, W, canvas.height);
      ctx.font = '11px sans-serif';
      ctx.fillStyle = '#333';
      drawn = [];
      for (let i = 0; i < lanes; i++) {
        const y = TOP + i * LANE;
        ctx.fillStyle = i % 2 ? '#f6f6f6' : '#fff';
        ctx.fillRect(LEFT, y, W - LEFT, LANE);
        ctx.fillStyle = '#333';
        const l = data.lanes[i];
        if (l) { ctx.fillText(`stream ${l.stream} ${l.client}`, 4, y + 16); ctx.fillText(`> ${l.server}`, 4, y + 30); }
      }
      // Outside the window: greyed, nothing drawn there.
      if (win) {
        ctx.fillStyle = 'rgba(150,150,150,0.35)';
        const right = W - 10;
        if (win.since_us !== undefined && win.since_us > t0) {
          const x = Math.min(xOf(win.since_us), right);
          ctx.fillRect(LEFT, TOP, x - LEFT, lanes * LANE);
        }
        if (win.until_us !== undefined && win.until_us < t1) {
          const x = Math.max(xOf(win.until_us), LEFT);
          ctx.fillRect(x, TOP, right - x, lanes * LANE);
        }
        ctx.fillStyle = '#555';
        for (const b of [win.since_us, win.until_us])
          if (b !== undefined && b >= t0 && b <= t1) ctx.fillRect(xOf(b) - 1, TOP - 4, 2, lanes * LANE + 4);
      }
      // The time axis.
      ctx.fillStyle = '#555';
      for (let k = 0; k <= 5; k++) {
        const t = t0 + (t1 - t0) * k / 5;
        ctx.fillText(utc(Math.round(t)).substring(11), Math.min(xOf(t) - 40, W - 100), 12);
      }
      // Messages: commands at the top of their lane, answers in the middle,
      // results and status changes at the bottom; failed ones drawn last, on top.
      const ROW = [9, 20, 31, 31, 31];
      for (const pass of [false, true]) {
        for (const m of msgs) {
          if (m[0] < t0 || m[0] > t1) continue;
          const bad = (m[4] & (FAILED | UNANSWERED)) !== 0;
          if (bad !== pass) continue;
          const x = xOf(m[0]);
          const y = TOP + m[1] * LANE + ROW[m[2]];
          ctx.fillStyle = bad ? RED : KIND_COLOUR[m[2]];
          ctx.beginPath(); ctx.arc(x, y, bad ? 5 : 3, 0, 7); ctx.fill();
          drawn.push([x, y, m, 'message']);
        }
      }
      // Gaps, resets, stream problems and unanswered commands.
      for (const k of marks) {
        if (k[0] < t0 || k[0] > t1) continue;
        const x = xOf(k[0]);
        const y = TOP + k[1] * LANE;
        if (k[2] === 'unanswered') {
          ctx.fillStyle = RED;
          ctx.fillRect(x - 5, y + 4, 10, 10);
          drawn.push([x, y + 9, k, 'mark']);
        } else if (k[2] === 'connection-open' || k[2] === 'connection-close' || k[2] === 'connection-open-at-end') {
          // A lane's beginning and end: thin ticks at its edges.
          ctx.fillStyle = k[2] === 'connection-open' ? '#2a9d3a' : k[2] === 'connection-close' ? '#555' : '#bbb';
          ctx.fillRect(x - 1, y + 1, 2, LANE - 2);
          drawn.push([x, y + LANE - 6, k, 'mark']);
        } else {
          ctx.fillStyle = '#f80';
          ctx.fillRect(x - 2, y + 2, 4, LANE - 4);
          drawn.push([x, y + LANE / 2, k, 'mark']);
        }
      }
      $('timeline-range').textContent = `${utc(Math.round(t0))} to ${utc(Math.round(t1))} (${seconds(t1 - t0)})`;
    }
    function nearest(ev) {
      const r = canvas.getBoundingClientRect();
      const x = ev.clientX - r.left, y = ev.clientY - r.top;
      let best = null, bd = 64;
      for (const d of drawn) {
        const dd = (d[0] - x) ** 2 + (d[1] - y) ** 2;
        if (dd < bd) { bd = dd; best = d; }
      }
      return best;
    }
    function describe(d) {
      if (d[3] === 'message') {
        const m = d[2];
        return `${data.names[m[3]]} (${KIND[m[2]]})` + (m[6] && m[6].frames ? ` frames ${m[6].frames[0]}-${m[6].frames[1]}` : '') +
          (m[5] >= 0 ? ` latency ${(m[5] / 1000).toFixed(3)} ms` : '');
      }
      return `${d[2][2]}` + (d[2][3].frame ? ` frame ${d[2][3].frame}` : '');
    }
    function select(d) {
      api.selected = d ? (d[3] === 'message' ? d[2][6] : d[2][3]) : null;
      const box = $('details');
      if (!d) return;
      const fields = api.selected;
      box.textContent = '';
      box.appendChild(el('div', { class: 'plain' }, describe(d)));
      if (fields === null) {
        box.appendChild(el('div', {}, `Its fields are not on the page (a message of more than ${data.thinning.fields_bytes} bytes): the JSON output (--format=json) has them.`));
      } else {
        box.appendChild(el('pre', { id: 'details-json' }, JSON.stringify(fields, null, 1)));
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
        const dt = dx / ((canvas.width / devicePixelRatio) - LEFT - 10) * (drag.t1 - drag.t0);
        t0 = drag.t0 - dt; t1 = drag.t1 - dt;
        draw();
        return;
      }
      const d = nearest(ev);
      if (d) {
        tip.style.display = 'block';
        tip.style.left = (ev.clientX + 12) + 'px';
        tip.style.top = (ev.clientY + 12) + 'px';
        tip.textContent = describe(d);
      } else tip.style.display = 'none';
    });
    canvas.addEventListener('mouseleave', () => { $('tooltip').style.display = 'none'; });
    canvas.addEventListener('wheel', (ev) => {
      ev.preventDefault();
      const r = canvas.getBoundingClientRect();
      const at = tOf(ev.clientX - r.left);
      const f = ev.deltaY > 0 ? 1.25 : 0.8;
      // Down to a window of 10 microseconds: single messages apart.
      if (f < 1 && (t1 - t0) < 10) return;
      t0 = at - (at - t0) * f; t1 = at + (t1 - at) * f;
      draw();
    }, { passive: false });
    canvas.addEventListener('dblclick', () => { [t0, t1] = full(); draw(); });
    window.addEventListener('resize', () => { size(); draw(); });
    size(); draw();
    return {
      show(a, b) { const pad = (b - a) * 0.05 + 500; t0 = a - pad; t1 = b + pad; draw(); },
      // Zooms to an item (a kept message or a mark) and selects it.
      focus(item) {
        const half = Math.max((t1 - t0) / 50, 1000);
        t0 = item[0] - half; t1 = item[0] + half; draw();
        const d = drawn.find((x) => x[2] === item);
        if (d) select(d);
      },
      draw,
      // The x of a capture time on the canvas.
      xAt: (t) => xOf(t),
      // Where a kept message or mark is drawn, in page pixels (for the tests and links).
      where(item) {
        const d = drawn.find((x) => x[2] === item);
        if (!d) return null;
        const r = canvas.getBoundingClientRect();
        return { x: r.left + d[0], y: r.top + d[1], cx: d[0], cy: d[1] };
      },
    };
  })();
  api.timeline = timeline;
  api.messages = msgs;
  api.marks = marks;
  api.data = data;

  // ---- Latency ----
  function latency() {
    const names = Object.keys(data.latency);
    const box = $('latency-time');
    if (names.length === 0) { box.appendChild(el('p', { class: 'plain' }, 'No command was answered.')); return; }
    // One series per command; x: seconds since 1970, y: milliseconds.
    const points = msgs.filter((m) => m[5] >= 0);
    const xs = Array.from(new Set(points.map((m) => m[0] / 1e6))).sort((a, b) => a - b);
    const index = new Map(xs.map((x, i) => [x, i]));
    const series = names.map(() => new Array(xs.length).fill(null));
    const nameIndex = new Map(names.map((n, i) => [n, i]));
    for (const m of points) {
      const s = nameIndex.get(data.names[m[3]]);
      if (s !== undefined) series[s][index.get(m[0] / 1e6)] = Math.max(m[5] / 1000, 0.001);
    }
    const palette = ['#1f6fd1', '#2a9d3a', '#d18b1f', '#8a5cc7', '#c7375c', '#2aa5a5', '#777'];
    const width = Math.max(box.clientWidth, 600);
    new uPlot({
      width, height: 260, tzDate,
      scales: { y: { distr: 3 } },
      series: [{ label: 'time' }].concat(names.map((n, i) => ({
        label: n, stroke: palette[i % palette.length], paths: () => null,
        points: { show: true, size: 5, fill: palette[i % palette.length] }, spanGaps: false,
      }))),
      axes: [{}, { label: 'ms' }],
    }, [xs].concat(series), box);
    // The distribution: a histogram per command with its median and 99th percentile.
    const dist = $('latency-distribution');
    for (const n of names) {
      const l = data.latency[n];
      const fig = el('div');
      fig.appendChild(el('div', { 'data-latency': n },
        `${n}: ${l.answered} answered, median ${(l.median / 1000).toFixed(3)} ms, p99 ${(l.p99 / 1000).toFixed(3)} ms, max ${(l.max / 1000).toFixed(3)} ms`));
      const c = el('canvas', { class: 'bars', width: 600, height: 120 });
      fig.appendChild(c);
      dist.appendChild(fig);
      const g = c.getContext('2d');
      const most = Math.max(extent(l.bins)[1], 1);
      const bw = 560 / l.bins.length;
      const xLog = (us) => 20 + (Math.log10(Math.max(us, 1)) - l.log_low) / (l.log_high - l.log_low || 1) * 560;
      g.fillStyle = '#1f6fd1';
      l.bins.forEach((b, i) => g.fillRect(20 + i * bw, 100 - b / most * 90, bw - 1, b / most * 90));
      g.font = '10px sans-serif';
      for (const [label, us, colour] of [['median', l.median, '#2a9d3a'], ['p99', l.p99, RED]]) {
        g.fillStyle = colour;
        g.fillRect(xLog(us), 5, 2, 95);
        const x = xLog(us);
        g.fillText(label, x > 540 ? x - 30 : x + 3, 14 + (label === 'p99' ? 12 : 0));
      }
      g.fillStyle = '#333';
      g.fillText((l.min / 1000).toFixed(3) + ' ms', 20, 114);
      g.fillText((l.max / 1000).toFixed(3) + ' ms', 520, 114);
    }
  }

  // ---- Measurements ----
  function measurements() {
    const box = $('results-rate');
    const rate = data.results_per_second;
    if (rate.length === 0) { box.appendChild(el('p', { class: 'plain' }, 'The capture holds no result.')); return; }
    new uPlot({
      width: Math.max(box.clientWidth, 600), height: 200, tzDate,
      series: [{}, { label: 'results per second', stroke: '#8a5cc7', fill: 'rgba(138,92,199,0.15)' }],
    }, [rate.map((r) => r[0]), rate.map((r) => r[1])], box);
  }

  // ---- The measured points: a small 3D view of its own (rotation and
  // perspective on a 2D canvas) and the three plane projections ----
  function points() {
    const pts = pointRows;  // [time, lane, x, y, z, failed, far, frame]
    const note = $('points-note');
    const views = $('points-views');
    if (pts.length === 0) { note.textContent = 'No result carries a measured point.'; views.style.display = 'none'; return; }
    const t = data.point_thinning;
    note.textContent = `${t.seen} points` + (data.units ? `, in ${data.units}` : '') +
      (t.stride > 1 || t.far > t.far_kept ? `; drawn: one in ${t.stride} of the ordinary ones and ` +
        (t.far > t.far_kept ? `the first ${t.far_kept} of ${t.far} far or failed ones` : `all ${t.far} far or failed ones`) + ` (${pts.length})` : '');
    const ranges = [0, 1, 2].map((i) => extent(pts.map((p) => p[2 + i])));
    const lo = ranges.map((r) => r[0]), hi = ranges.map((r) => r[1]);
    const mid = lo.map((l, i) => (l + hi[i]) / 2);
    const span = Math.max(...hi.map((h, i) => h - lo[i]), 1e-9);
    const [tmin, tlast] = extent(pts.map((p) => p[0]));
    const tmax = Math.max(tlast, tmin + 1);
    let byStatus = false;
    // Colours come in a few shades: the points of one shade are drawn as
    // one path, which keeps 100,000 points quick to draw.
    const SHADES = 24;
    const shadeColour = Array.from({ length: SHADES }, (_, i) => `hsl(${Math.round(240 - 200 * i / (SHADES - 1))},75%,45%)`);
    const timeShade = pts.map((p) => Math.min(SHADES - 1, Math.floor((p[0] - tmin) / (tmax - tmin) * SHADES)));
    const shadeOf = (i) => byStatus ? (pts[i][5] ? SHADES : SHADES + 1) : timeShade[i];
    const colourOf = (shade) => shade === SHADES ? RED : shade === SHADES + 1 ? '#2a9d3a' : shadeColour[shade];
    // Draws points [x, y, index] by shade, the far ones on top with a ring.
    function dots(g, at, radius, farRadius, ring) {
      const groups = new Map();
      for (const q of at) {
        const k = shadeOf(q[2]);
        if (!groups.has(k)) groups.set(k, []);
        groups.get(k).push(q);
      }
      for (const [k, qs] of groups) {
        g.fillStyle = colourOf(k);
        g.beginPath();
        for (const q of qs) { g.moveTo(q[0] + radius, q[1]); g.arc(q[0], q[1], radius, 0, 7); }
        g.fill();
      }
      for (const q of at) {
        if (!pts[q[2]][6]) continue;
        g.fillStyle = colourOf(shadeOf(q[2]));
        g.beginPath(); g.arc(q[0], q[1], farRadius, 0, 7); g.fill();
        g.strokeStyle = RED; g.lineWidth = 2; g.beginPath(); g.arc(q[0], q[1], ring, 0, 7); g.stroke(); g.lineWidth = 1;
      }
    }
    let yaw = 0.6, pitch = 0.4, zoom = 1;
    let placed = [];  // [x, y, point] on the 3D canvas
    const c3 = $('points-3d');
    function draw3d() {
      const g = c3.getContext('2d');
      g.clearRect(0, 0, c3.width, c3.height);
      const s = 0.8 * Math.min(c3.width, c3.height) / span * zoom;
      const [cy, sy, cp, sp] = [Math.cos(yaw), Math.sin(yaw), Math.cos(pitch), Math.sin(pitch)];
      const project = (v) => {
        const x = v[0] - mid[0], y = v[1] - mid[1], z = v[2] - mid[2];
        const x1 = x * cy - y * sy, y1 = x * sy + y * cy;
        const y2 = y1 * cp - z * sp, z2 = y1 * sp + z * cp;
        const d = 3 * span / (3 * span + y2);
        return [c3.width / 2 + x1 * s * d, c3.height / 2 - z2 * s * d, y2];
      };
      // The axes through the middle of the points.
      const axes = [['X', [hi[0], mid[1], mid[2]], [lo[0], mid[1], mid[2]]], ['Y', [mid[0], hi[1], mid[2]], [mid[0], lo[1], mid[2]]],
        ['Z', [mid[0], mid[1], hi[2]], [mid[0], mid[1], lo[2]]]];
      g.strokeStyle = '#999'; g.fillStyle = '#555'; g.font = '12px sans-serif';
      for (const [name, a, b] of axes) {
        const pa = project(a), pb = project(b);
        g.beginPath(); g.moveTo(pb[0], pb[1]); g.lineTo(pa[0], pa[1]); g.stroke();
        g.fillText(name, pa[0] + 3, pa[1]);
      }
      placed = pts.map((p) => { const q = project([p[2], p[3], p[4]]); return [q[0], q[1], p, q[2]]; });
      dots(g, placed.map((q, i) => [q[0], q[1], i]), 2.5, 4, 9);
    }
    function plane(id, a, b, la, lb) {
      const c = $(id), g = c.getContext('2d');
      g.clearRect(0, 0, c.width, c.height);
      const s = Math.min((c.width - 30) / Math.max(hi[a] - lo[a], 1e-9), (c.height - 30) / Math.max(hi[b] - lo[b], 1e-9));
      g.fillStyle = '#555'; g.font = '11px sans-serif';
      g.fillText(`${la} \u2192, ${lb} \u2191`, 4, 12);
      dots(g, pts.map((p, i) => [15 + (p[2 + a] - lo[a]) * s, c.height - 15 - (p[2 + b] - lo[b]) * s, i]), 2, 3.5, 7);
    }
    function drawAll() { draw3d(); plane('points-xy', 0, 1, 'X', 'Y'); plane('points-xz', 0, 2, 'X', 'Z'); plane('points-yz', 1, 2, 'Y', 'Z'); }
    document.querySelectorAll('input[name=colour]').forEach((r) => { r.onchange = () => { byStatus = r.value === 'status' && r.checked; drawAll(); }; });
    let drag = null;
    c3.addEventListener('mousedown', (ev) => { drag = { x: ev.clientX, y: ev.clientY, yaw, pitch, moved: false }; });
    window.addEventListener('mousemove', (ev) => {
      if (!drag) return;
      const dx = ev.clientX - drag.x, dy = ev.clientY - drag.y;
      if (Math.abs(dx) + Math.abs(dy) > 2) drag.moved = true;
      yaw = drag.yaw + dx * 0.01; pitch = Math.max(-1.5, Math.min(1.5, drag.pitch + dy * 0.01));
      draw3d();
    });
    window.addEventListener('mouseup', (ev) => {
      if (drag && !drag.moved) {
        const r = c3.getBoundingClientRect();
        const x = ev.clientX - r.left, y = ev.clientY - r.top;
        let best = null, bd = 100;
        for (const q of placed) { const d = (q[0] - x) ** 2 + (q[1] - y) ** 2; if (d < bd) { bd = d; best = q[2]; } }
        if (best) showPoint(best);
      }
      drag = null;
    });
    c3.addEventListener('wheel', (ev) => { ev.preventDefault(); zoom *= ev.deltaY > 0 ? 0.85 : 1.18; draw3d(); }, { passive: false });
    function showPoint(p) {
      const box = $('point-details');
      const m = msgs.find((x) => x[2] === 2 && x[6] && x[6].frame === p[7] && x[1] === p[1]);
      box.textContent = `X ${p[2]}  Y ${p[3]}  Z ${p[4]}  ${utc(p[0])}` + (p[6] ? '  (far from the others)' : '') + '\n' +
        (m ? JSON.stringify(m[6], null, 1) : 'Its message was thinned out.');
      api.selectedPoint = m ? m[6] : null;
    }
    api.points = { pts, showPoint, placed: () => placed };
    drawAll();
  }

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
  performance.mark('kesto-data');
  for (const [name, view] of [['overview', overview], ['latency', latency], ['measurements', measurements],
    ['points', points], ['tables', tables], ['thinning', thinning]]) {
    view();
    performance.mark('kesto-' + name);
  }
  api.ready = true;
})();

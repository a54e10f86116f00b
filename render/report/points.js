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
      (t.far > t.far_kept ? `the first ${t.far_kept} of ${t.far} far, failed or bad-record ones` : `all ${t.far} far, failed or bad-record ones`) + ` (${pts.length})` : '');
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
  // Shades by the rank of a point's time, so that a long stream with a
  // burst at one end still spreads over every shade; the key says which
  // time each shade begins at.
  const byTime = pts.map((p, i) => i).sort((a, b) => pts[a][0] - pts[b][0]);
  const timeShade = new Array(pts.length);
  byTime.forEach((i, rank) => { timeShade[i] = Math.min(SHADES - 1, Math.floor(rank / pts.length * SHADES)); });
  const shadeStart = Array.from({ length: SHADES + 1 }, (_, k) => pts[byTime[Math.min(pts.length - 1, Math.floor(k * pts.length / SHADES))]][0]);
  // The session's length unit (the units a result is in are the session's
  // state when it came).
  const unitMatch = /(?:^|, )LengthUnit ([^,]+)/.exec(data.units || '');
  const unit = unitMatch ? unitMatch[1] : null;
  const axisName = (n) => unit ? `${n} (${unit})` : n;
  const shadeOf = (i) => byStatus ? (pts[i][5] ? SHADES : pts[i][8] ? SHADES + 2 : SHADES + 1) : timeShade[i];
  const colourOf = (shade) => shade === SHADES ? RED : shade === SHADES + 1 ? '#2a9d3a' : shade === SHADES + 2 ? ORANGE : shadeColour[shade];
  const recordStatus = (p) => (p[8] ? (data.points.record_status_names[p[8]] || `status ${p[8]}`) : '');
  // Round values for an axis from lo to hi: steps of 1, 2 or 5 times a
  // power of ten, about `count` of them.
  function niceTicks(a, b, count) {
    if (!(b > a)) return [a];
    const raw = (b - a) / count, p = 10 ** Math.floor(Math.log10(raw));
    const step = [1, 2, 5, 10].map((m) => m * p).find((st) => st >= raw);
    const out = [];
    for (let v = Math.ceil(a / step) * step; v <= b + step * 1e-9; v += step) out.push(Math.abs(v) < step * 1e-9 ? 0 : v);
    return out;
  }
  const tickText = (v) => String(Math.round(v * 1e6) / 1e6);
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
    // The axes along three edges of the box that holds the points, with
    // round values.
    g.strokeStyle = '#999'; g.fillStyle = '#555'; g.font = '11px sans-serif';
    const names = ['X', 'Y', 'Z'];
    for (let axis = 0; axis < 3; axis++) {
      const from = lo.slice(), to = lo.slice();
      to[axis] = hi[axis];
      const pa = project(from), pb = project(to);
      g.beginPath(); g.moveTo(pa[0], pa[1]); g.lineTo(pb[0], pb[1]); g.stroke();
      // Values only where the axis is long enough on the screen to hold them apart.
      const ticks = niceTicks(lo[axis], hi[axis], 4);
      const spacing = Math.hypot(pb[0] - pa[0], pb[1] - pa[1]) / Math.max(ticks.length, 1);
      for (const v of ticks) {
        const at = lo.slice(); at[axis] = v;
        const q = project(at);
        g.fillRect(q[0] - 1, q[1] - 1, 3, 3);
        if (spacing >= 40) g.fillText(tickText(v), q[0] + 4, q[1] + 12);
      }
      g.font = 'bold 12px sans-serif';
      g.fillText(axisName(names[axis]), pb[0] + 6, pb[1] - 4);
      g.font = '11px sans-serif';
    }
    placed = pts.map((p) => { const q = project([p[2], p[3], p[4]]); return [q[0], q[1], p, q[2]]; });
    dots(g, placed.map((q, i) => [q[0], q[1], i]), 2.5, 4, 9);
  }
  // A plane: each axis scaled to its own extent (a flat stream still
  // spreads over the plane), with round values and the unit.
  function plane(id, a, b, la, lb) {
    const c = $(id), g = c.getContext('2d');
    g.clearRect(0, 0, c.width, c.height);
    const L = 58, B = 34, T = 18, R = 12;
    const w = c.width - L - R, h = c.height - T - B;
    // An axis on which every point has the same value: that value in the
    // middle, one unit either side.
    const range = (i) => (hi[i] - lo[i] > Math.abs(lo[i]) * 1e-12 ? [lo[i], hi[i]] : [lo[i] - 1, hi[i] + 1]);
    const [la0, la1] = range(a), [lb0, lb1] = range(b);
    const xOf = (v) => L + (v - la0) / (la1 - la0) * w, yOf = (v) => T + h - (v - lb0) / (lb1 - lb0) * h;
    g.strokeStyle = '#bbb'; g.fillStyle = '#555'; g.font = '10px sans-serif';
    g.strokeRect(L, T, w, h);
    for (const v of niceTicks(la0, la1, 3)) {
      const x = xOf(v);
      g.fillRect(x, T + h, 1, 4);
      const text = tickText(v);
      g.fillText(text, Math.min(Math.max(x - g.measureText(text).width / 2, L - 20), c.width - g.measureText(text).width - 2), T + h + 14);
    }
    for (const v of niceTicks(lb0, lb1, 3)) {
      const y = yOf(v);
      g.fillRect(L - 4, y, 4, 1);
      const text = tickText(v);
      g.fillText(text, Math.max(2, L - 6 - g.measureText(text).width), y + 3);
    }
    g.font = '11px sans-serif';
    g.fillText(`${axisName(la)} \u2192`, L + w / 2 - 30, c.height - 4);
    g.fillText(`${axisName(lb)} \u2191`, 4, 12);
    dots(g, pts.map((p, i) => [xOf(p[2 + a]), yOf(p[2 + b]), i]), 2, 3.5, 7);
  }
  // The key of the colours: the times a shade begins at, or the statuses.
  function key() {
    const box = $('points-key');
    box.textContent = '';
    if (byStatus) {
      for (const [colour, text] of [['#2a9d3a', 'result with status AllOK'], [RED, 'result with another status'],
        [ORANGE, 'record with a measurement status other than AllOK']]) {
        const span = el('span');
        span.appendChild(el('i', { class: 'key-dot', style: `background:${colour}` }));
        span.appendChild(document.createTextNode(text));
        box.appendChild(span);
      }
    } else {
      const bar = el('div', { class: 'time-key', id: 'points-time-key' });
      bar.style.background = `linear-gradient(90deg, ${shadeColour.join(', ')})`;
      box.appendChild(bar);
      const labels = el('div', { class: 'time-key-labels' });
      // The first and last in full, those between by their clock (and
      // their date where it changes).
      let date = clockParts(shadeStart[0]).date;
      for (const k of [0, SHADES / 4, SHADES / 2, 3 * SHADES / 4, SHADES]) {
        const p = clockParts(shadeStart[k]);
        const text = k === 0 || k === SHADES ? when(shadeStart[k]) : (p.date !== date ? p.date + ' ' : '') + `${p.clock}.${pad(p.micro, 6)}`;
        date = p.date;
        labels.appendChild(el('span', { style: `left:${k / SHADES * 100}%` }, text));
      }
      // A label that would cover the one before it (or the last) is left out.
      const spans = [...labels.children];
      let right = -Infinity;
      const end = spans[spans.length - 1].getBoundingClientRect().left;
      for (const sp of spans.slice(0, -1)) {
        const r = sp.getBoundingClientRect();
        if (r.left < right + 8 || (sp !== spans[0] && r.right > end - 8)) sp.style.visibility = 'hidden';
        else right = r.right;
      }
      box.appendChild(labels);
    }
    const far = el('span');
    far.appendChild(el('i', { class: 'key-ring', style: 'background:#888; box-shadow: 0 0 0 2px ' + RED }));
    far.appendChild(document.createTextNode('far from the points before it (more than six standard deviations)'));
    box.appendChild(far);
  }
  function drawAll() { key(); draw3d(); plane('points-xy', 0, 1, 'X', 'Y'); plane('points-xz', 0, 2, 'X', 'Z'); plane('points-yz', 1, 2, 'Y', 'Z'); }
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
    box.textContent = `X ${p[2]}  Y ${p[3]}  Z ${p[4]}  ${when(p[0])}` + (p[6] ? '  (far from the others)' : '') + (p[8] ? `  (its record: ${recordStatus(p)})` : '') + '\n' +
      (m ? JSON.stringify(m[6], null, 1) : 'Its message was thinned out.');
    api.selectedPoint = m ? m[6] : null;
  }
  api.points = { pts, showPoint, placed: () => placed };
  drawAll();
  // The far and failed points, listed, each linked to its message.
  const odd = pts.filter((p) => p[5] || p[6] || p[8]);
  const list = $('points-odd');
  list.textContent = '';
  if (odd.length === 0) list.appendChild(el('p', { class: 'hint' }, 'No point is far from the others, of a failed result or of a bad record.'));
  else {
    list.appendChild(el('h3', {}, `Far points, points of failed results and of bad records (${t.far > t.far_kept ? `the first ${t.far_kept} of ${t.far}` : odd.length})`));
    list.appendChild(pagedTable('points-odd-table', ['time', axisName('X'), axisName('Y'), axisName('Z'), 'why', 'frame'],
      odd.map((p) => [{ text: when(p[0]), sort: p[0] }, p[2], p[3], p[4],
        [p[5] ? 'failed result' : '', p[6] ? 'far' : '', p[8] ? `record ${recordStatus(p)}` : ''].filter((x) => x).join(', '), { text: String(p[7]), sort: p[7], frame: p[7] }]),
    { names: [4], page: 20 }));
  }
}


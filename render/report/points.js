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
    box.textContent = `X ${p[2]}  Y ${p[3]}  Z ${p[4]}  ${when(p[0])}` + (p[6] ? '  (far from the others)' : '') + '\n' +
      (m ? JSON.stringify(m[6], null, 1) : 'Its message was thinned out.');
    api.selectedPoint = m ? m[6] : null;
  }
  api.points = { pts, showPoint, placed: () => placed };
  drawAll();
}


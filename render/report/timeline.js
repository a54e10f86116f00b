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

// ---- Every view drawn, then the message the address points at ----
// Each view's drawing is marked, so that a slow one shows in the browser's profile.
performance.mark('kesto-data');
for (const [name, view] of [['overview', overview], ['latency', latency], ['measurements', measurements],
  ['points', points], ['tables', tables], ['thinning', thinning]]) {
  view();
  performance.mark('kesto-' + name);
}
followHash();
api.ready = true;

// Loads the panels named in panels/index.js and gives each a collapsible
// section of its view. A panel is one module:
//   export default { id, title: {es, en}, view: 'library' | 'develop', mount(el, ctx) }
// and ctx = { action, on, selection, current, refresh, lang, develop } (see
// web/README.md for ctx.develop, the develop view's seam). A panel that
// fails to load, has the wrong shape or throws while mounting is logged and
// left out; the page and the other panels go on. A mounted panel that also
// has update() is called (once per turn) when the catalog, the selection or
// the current photo changes, so it can show the photo it now works on.
import { action, on } from './bridge.js';
import * as store from './store.js';
import { lang, onLangChange } from './i18n.js';
import { currentId, panelEdits, setPanelEdits, viewAid, setViewAid } from './develop.js';
import * as seam from './developSeam.js';

const NAME = /^[a-z0-9][a-z0-9_-]*$/i;
const MOUNT_PATIENCE_MS = 5000;

// The photo a panel works on: the one being developed in the develop view;
// in the library, the photo the selection started from (else its last).
function currentRecord() {
  const app = document.getElementById('app');
  if (app && app.dataset.view === 'develop') return store.current();
  const { anchor } = store.get();
  const sel = store.selection();
  const id = sel.includes(anchor) ? anchor : sel[sel.length - 1];
  return id ? store.photo(id) : null;
}

// `beforeAction` runs before every panel action (the page writes what it
// holds unsaved first, so an action reads the record as the page shows it);
// `afterAction(name, params, reply)` after each that succeeded.
export function panelContext({ beforeAction = () => null, afterAction = () => {} } = {}) {
  return {
    // `opts` as bridge.js's action takes them (`whole`: an error reply resolves as it came).
    action: async (name, params, opts) => {
      await beforeAction();
      const reply = await action(name, params, opts);
      if (reply && typeof reply.error === 'string') return reply;  // only with `whole`: nothing succeeded
      try { afterAction(name, params || {}, reply); } catch (e) { console.error('after ' + name + ':', e); }
      return reply;
    },
    on: (fn, listener) => on(fn, listener),
    listen: (target, type, fn, opts) => {
      target.addEventListener(type, fn, opts);
      return () => target.removeEventListener(type, fn, opts);
    },
    subscribe: (fn) => store.subscribe(fn),
    selection: () => store.selection(),
    current: () => currentRecord(),
    refresh: () => store.refresh(),
    lang: () => lang(),
    develop: Object.freeze({
      photoId: () => currentId(),
      edits: () => panelEdits(),
      setEdits: (patch, opts) => setPanelEdits(patch, opts),
      viewAid: (which) => viewAid(which),
      setViewAid: (which, value, opts) => setViewAid(which, value, opts),
      onChange: (fn) => seam.onChange(fn),
      onReply: (fn) => seam.onReply(fn),
      lastReply: () => seam.lastReply(),
      onClick: (fn) => seam.onClick(fn),
      onDrag: (fn) => seam.onDrag(fn),
      claimPointer: () => seam.claimPointer(),
      overlay: (draw) => seam.overlay(draw),
    }),
  };
}

// One mount's view of the shared context: every listener, pointer claim and
// overlay it takes is remembered, so the panel can be taken down whole and
// mounted again (a new language rebuilds every panel in it).
function mountScope(ctx) {
  const undo = [];
  const keep = (off) => { if (typeof off === 'function') undo.push(off); return off; };
  const dev = ctx.develop;
  const scoped = Object.assign({}, ctx, {
    on: (fn, listener) => keep(ctx.on(fn, listener)),
    listen: (target, type, fn, opts) => keep(ctx.listen(target, type, fn, opts)),
    subscribe: (fn) => keep(ctx.subscribe(fn)),
    develop: Object.freeze(Object.assign({}, dev, {
      onChange: (fn) => keep(dev.onChange(fn)),
      onReply: (fn) => keep(dev.onReply(fn)),
      onClick: (fn) => keep(dev.onClick(fn)),
      onDrag: (fn) => keep(dev.onDrag(fn)),
      claimPointer: () => {
        let held = dev.claimPointer();
        const release = () => { if (held) { held(); held = null; } };
        keep(release);
        return release;
      },
      overlay: (draw) => {
        const layer = dev.overlay(draw);
        keep(() => seam.removeOverlay(layer.canvas));
        return layer;
      },
    })),
  });
  const dispose = () => {
    while (undo.length) {
      try { undo.pop()(); } catch (e) { console.error('panel clean-up failed:', e); }
    }
  };
  return { ctx: scoped, dispose };
}

// Which panel sections were left open or closed, kept between starts.
const OPEN_KEY = 'orvPanelsOpen';
function openStates() {
  try { return JSON.parse(localStorage.getItem(OPEN_KEY) || '{}') || {}; } catch (e) { return {}; }
}
function rememberOpen(id, open) {
  const all = openStates();
  all[id] = open;
  try { localStorage.setItem(OPEN_KEY, JSON.stringify(all)); } catch (e) { /* no storage: the next start opens them */ }
}

function titleOf(panel) {
  const t = panel.title || {};
  return String((lang() === 'en' ? t.en : t.es) || t.es || t.en || panel.id);
}

function fail(name, why, err) {
  console.error('panel ' + name + ' ' + why + ':', err && err.stack ? err.stack : String(err));
}

function validShape(p) {
  return p && typeof p === 'object' && typeof p.id === 'string' && typeof p.mount === 'function' &&
         (p.view === 'library' || p.view === 'develop');
}

// `containers` maps a view name to the element its sections go into.
// Resolves with the ids of the panels that mounted.
export async function mountPanels(containers, ctx = panelContext()) {
  let names = [];
  try {
    const index = await import('./panels/index.js');
    names = Array.isArray(index.default) ? index.default : [];
  } catch (e) {
    fail('index', 'could not be read', e);
    return [];
  }
  const sections = [];
  const loaded = await Promise.all(names.map(async (name) => {
    if (typeof name !== 'string' || !NAME.test(name)) { fail(String(name), 'has an invalid name', ''); return null; }
    try {
      const mod = await import('./panels/' + name + '.js');
      if (!validShape(mod.default)) { fail(name, 'does not export {id, title, view, mount}', ''); return null; }
      return mod.default;
    } catch (e) { fail(name, 'failed to load', e); return null; }
  }));
  const mounting = [];
  const remembered = openStates();
  // The sections on screen, kept up to date by the engine as the columns
  // scroll and the views change, so a new language knows which to build at
  // once without asking for a layout of the page.
  const onScreen = new Set();
  const watcher = typeof IntersectionObserver === 'function' ? new IntersectionObserver((seen) => {
    for (const e of seen) { if (e.isIntersecting) onScreen.add(e.target); else onScreen.delete(e.target); }
  }) : null;
  for (const panel of loaded) {
    if (!panel) continue;
    const parent = containers[panel.view];
    if (!parent) continue;
    const section = document.createElement('details');
    section.className = 'panel';
    section.open = remembered[panel.id] !== false;
    section.dataset.panel = panel.id;
    section.addEventListener('toggle', () => {
      rememberOpen(panel.id, section.open);
      if (section.open && entry.stale) remount(entry, ctx);
    });
    const summary = document.createElement('summary');
    summary.textContent = titleOf(panel);
    const body = document.createElement('div');
    body.className = 'panel-body';
    section.append(summary, body);
    parent.appendChild(section);
    if (watcher) watcher.observe(section);
    const entry = { panel, summary, body, section, scope: null, stale: false };
    mounting.push(mountOne(entry, ctx).then(() => {
      sections.push(entry);
      return panel.id;
    }, (e) => {
      fail(panel.id, 'failed while mounting', e);
      if (watcher) watcher.unobserve(section);
      section.remove();
      return null;
    }));
  }
  const mounted = (await Promise.all(mounting)).filter(Boolean);
  // A new language builds every panel again in it; what a panel shows of
  // the photo comes back from the record. The panels in sight are built at
  // once, the others one per task after the page has painted (or as soon as
  // one is opened), so the switch costs the open panels only.
  let backlog = null;
  onLangChange(() => {
    for (const entry of sections) {
      entry.summary.textContent = titleOf(entry.panel);
      entry.stale = true;
    }
    // In sight: open and on screen (without the observer: in the view shown).
    // Known without reading the page's boxes, so the switch forces no layout.
    const app = document.getElementById('app');
    const shown = app ? app.dataset.view : '';
    const inSight = sections.filter((e) => e.section.open &&
      (watcher ? onScreen.has(e.section) : e.panel.view === shown));
    for (const entry of inSight) remount(entry, ctx);
    clearTimeout(backlog);
    const next = () => {
      const entry = sections.find((e) => e.stale);
      if (!entry) return;
      remount(entry, ctx);
      backlog = setTimeout(next, 0);
    };
    backlog = setTimeout(next, 0);
  });
  followStore(sections.map((e) => e.panel).filter((p) => typeof p.update === 'function'), ctx);
  return mounted;
}

function remount(entry, ctx) {
  entry.stale = false;
  entry.scope.dispose();
  entry.body.replaceChildren();
  mountOne(entry, ctx).catch((e) => fail(entry.panel.id, 'failed while mounting again', e));
}

// A mount may be asynchronous; one that fails later is taken out then.
// One that never settles keeps its section and does not hold the rest.
function mountOne(entry, ctx) {
  entry.scope = mountScope(ctx);
  try {
    return Promise.race([Promise.resolve(entry.panel.mount(entry.body, entry.scope.ctx)).then(() => true),
                         new Promise((r) => setTimeout(() => r(true), MOUNT_PATIENCE_MS))]);
  } catch (e) {
    return Promise.reject(e);
  }
}

// Several store changes in one turn (a click selects and makes current) make
// one update per panel.
function followStore(panels, ctx) {
  if (!panels.length) return;
  let queued = false;
  const run = () => {
    queued = false;
    for (const panel of panels) {
      try {
        Promise.resolve(panel.update(ctx)).catch((e) => fail(panel.id, 'failed while updating', e));
      } catch (e) { fail(panel.id, 'failed while updating', e); }
    }
  };
  store.subscribe(() => { if (!queued) { queued = true; setTimeout(run, 0); } });
}

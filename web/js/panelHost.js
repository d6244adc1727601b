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
import { currentId, panelEdits, setPanelEdits } from './develop.js';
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
    action: async (name, params) => {
      await beforeAction();
      const reply = await action(name, params);
      try { afterAction(name, params || {}, reply); } catch (e) { console.error('after ' + name + ':', e); }
      return reply;
    },
    on: (fn, listener) => on(fn, listener),
    selection: () => store.selection(),
    current: () => currentRecord(),
    refresh: () => store.refresh(),
    lang: () => lang(),
    develop: Object.freeze({
      photoId: () => currentId(),
      edits: () => panelEdits(),
      setEdits: (patch, opts) => setPanelEdits(patch, opts),
      onChange: (fn) => seam.onChange(fn),
      onReply: (fn) => seam.onReply(fn),
      onClick: (fn) => seam.onClick(fn),
      onDrag: (fn) => seam.onDrag(fn),
      claimPointer: () => seam.claimPointer(),
      overlay: (draw) => seam.overlay(draw),
    }),
  };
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
  for (const panel of loaded) {
    if (!panel) continue;
    const parent = containers[panel.view];
    if (!parent) continue;
    const section = document.createElement('details');
    section.className = 'panel';
    section.open = true;
    section.dataset.panel = panel.id;
    const summary = document.createElement('summary');
    summary.textContent = titleOf(panel);
    const body = document.createElement('div');
    body.className = 'panel-body';
    section.append(summary, body);
    parent.appendChild(section);
    let settled;
    try {
      // A mount may be asynchronous; one that fails later is taken out then.
      // One that never settles keeps its section and does not hold the rest.
      settled = Promise.race([Promise.resolve(panel.mount(body, ctx)).then(() => true),
                              new Promise((r) => setTimeout(() => r(true), MOUNT_PATIENCE_MS))]);
    } catch (e) {
      settled = Promise.reject(e);
    }
    mounting.push(settled.then(() => {
      sections.push([panel, summary]);
      return panel.id;
    }, (e) => {
      fail(panel.id, 'failed while mounting', e);
      section.remove();
      return null;
    }));
  }
  const mounted = (await Promise.all(mounting)).filter(Boolean);
  onLangChange(() => { for (const [panel, summary] of sections) summary.textContent = titleOf(panel); });
  followStore(sections.map(([panel]) => panel).filter((p) => typeof p.update === 'function'), ctx);
  return mounted;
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

// The window's title follows the roll being worked on: the current photo's
// roll, else the roll every shown photo shares; the host prefixes the
// product's name and keeps the title for the next start.
import { action } from './bridge.js';
import * as store from './store.js';

let shown = null;

export function rollShown() {
  const p = store.current();
  if (p && typeof p.roll === 'string' && p.roll.trim()) return p.roll.trim();
  const rolls = new Set(store.visible().map((q) => (typeof q.roll === 'string' ? q.roll.trim() : '')));
  return rolls.size === 1 ? [...rolls][0] : '';
}

function follow() {
  const name = rollShown();
  if (name === shown) return;
  shown = name;
  action('tituloVentana', { nombre: name }, { quiet: true }).catch(() => { shown = null; });
}

export function init() {
  store.subscribe(() => follow());
}

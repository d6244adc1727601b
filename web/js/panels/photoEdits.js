// What the develop panels share about the photo they work on: its record as
// the develop view holds it, its edits as numbers, and writing them back.
// Not a panel (it is not listed in index.js).
import { parseEdits, parseCrop, parseRotate90 } from '../edits.js';

export { parseEdits };

// The record of the current photo once the develop view has written what it
// holds unsaved: every panel action runs that write first, so a one-line
// note in the diagnostic log is the cheapest way to have it done. Null when
// no photo is current.
export async function latest(ctx, note) {
  await ctx.action('diag', { msg: 'panel: ' + note }).catch(() => null);
  const photo = ctx.current();
  return photo && typeof photo.id === 'string' ? photo : null;
}

// Stores `edits` as the photo's edits, makes its thumbnail again and reloads
// the catalog (the develop view takes the change as one undoable step).
// Rejects with the reply's error.
// The store's reply, which says when the change was kept but not written.
export async function storeEdits(ctx, photoId, edits) {
  const reply = await ctx.action('updatePhotoMeta', { photoId, field: 'edits', value: JSON.stringify(edits) });
  await ctx.action('refreshThumbnail', { photoId }).catch(() => null);
  await ctx.refresh();
  return reply;
}

// What the develop view reads of the record to render it.
export function renderFields(photo) {
  const crop = parseCrop(photo.crop);
  return {
    path: typeof photo.path === 'string' ? photo.path : '',
    filmStock: typeof photo.filmStock === 'string' ? photo.filmStock : '',
    isNegative: photo.isNegative === true,
    rotate90: parseRotate90(photo.rotate90),
    crop: crop || undefined,
  };
}

export function errorText(e) {
  return String(e && e.message ? e.message : e);
}

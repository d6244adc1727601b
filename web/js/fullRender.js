// The full-size render of a photo, as the viewer at 100 % and the develop
// view's zoom ask for it: the whole picture at the preview's largest size,
// with the edits given. `fiel` 1 takes the faithful base (converted at full
// resolution as the export converts it) when it is built and starts building
// it otherwise, 2 waits for it; `alta` writes the high-quality detail file.
import { action } from './bridge.js';

// The request for `shape` = { path, filmStock, isNegative, params, rotate90, crop }.
export function fullMessage(shape, fiel, alta) {
  const msg = {
    path: shape.path, filmStock: typeof shape.filmStock === 'string' ? shape.filmStock : '', isNegative: shape.isNegative === true,
    params: shape.params || {}, rotate90: shape.rotate90 || 0, previewMaxDim: 0, draft: false, fiel, alta,
  };
  if (shape.crop) msg.crop = shape.crop;
  return msg;
}

// The picture of an answer: { src, fiel, w, h, histo } or null when it brings none.
export function fullPicture(r) {
  const src = r && (typeof r.url === 'string' ? r.url : r.preview);
  if (typeof src !== 'string' || !/^(file:|data:image\/)/.test(src)) return null;
  return { src, fiel: r.fiel !== false, w: r.w > 0 ? r.w : 0, h: r.h > 0 ? r.h : 0, histo: r.histo };
}

export function requestFull(shape, fiel, alta) {
  return action('fastPreview', fullMessage(shape, fiel, alta)).then(fullPicture);
}

// Every text of the page in Spanish and English, in one table. Elements
// carry data-t (text) or data-t-title (tooltip) with a key of this table and
// are relabelled when the language changes.
import { action } from './bridge.js';

const TEXTS = {
  library: ['Archivo', 'Library'],
  develop: ['Revelador', 'Develop'],
  contacts: ['Hoja de contactos', 'Contact sheet'],
  import: ['Importar', 'Import'],
  importFolder: ['Importar carpeta', 'Import folder'],
  export: ['Exportar', 'Export'],
  lights: ['Luces fuera', 'Lights out'],
  photo: ['foto', 'photo'],
  photos: ['fotos', 'photos'],
  selected: ['seleccionadas', 'selected'],
  emptyCatalog: ['El catálogo está vacío. Importa un carrete para empezar.', 'The catalog is empty. Import a roll to begin.'],
  loading: ['Cargando…', 'Loading…'],
  folders: ['Carpetas', 'Folders'],
  allPhotos: ['Todas las fotos', 'All photos'],
  newFolder: ['Nueva carpeta', 'New folder'],
  rename: ['Renombrar', 'Rename'],
  delete: ['Borrar', 'Delete'],
  assign: ['Asignar selección', 'Assign selection'],
  folderName: ['Nombre de la carpeta', 'Folder name'],
  searchPlaceholder: ['Buscar…', 'Search…'],
  searchHelp: ['Palabras de etiquetas, colores, notas, carrete, película o archivo; Intro busca, vacío muestra todo',
               'Words of tags, colours, notes, roll, film or file name; Enter searches, empty shows all'],
  score: ['Puntuación', 'Score'],
  dudosa: ['dudosa', 'doubtful'],
  importing: ['Importando', 'Importing'],
  log: ['Respuestas y eventos', 'Replies and events'],
  back: ['Volver', 'Back'],
  beforeAfter: ['Antes / después (B)', 'Before / after (B)'],
  before: ['Antes', 'Before'],
  undo: ['Deshacer', 'Undo'],
  redo: ['Rehacer', 'Redo'],
  reset: ['Restaurar', 'Reset'],
  viewer: ['Visor (Z)', 'Viewer (Z)'],
  histogram: ['Histograma', 'Histogram'],
  light: ['Luz', 'Light'],
  color: ['Color', 'Colour'],
  detail: ['Detalle', 'Detail'],
  effects: ['Efectos', 'Effects'],
  geometry: ['Geometría', 'Geometry'],
  exposure: ['Exposición', 'Exposure'],
  brightness: ['Brillo', 'Brightness'],
  contrast: ['Contraste', 'Contrast'],
  highlights: ['Altas luces', 'Highlights'],
  shadows: ['Sombras', 'Shadows'],
  whites: ['Blancos', 'Whites'],
  blacks: ['Negros', 'Blacks'],
  temperature: ['Temperatura', 'Temperature'],
  tint: ['Matiz', 'Tint'],
  saturation: ['Saturación', 'Saturation'],
  vibrance: ['Intensidad', 'Vibrance'],
  clarity: ['Claridad', 'Clarity'],
  texture: ['Textura', 'Texture'],
  dehaze: ['Neblina', 'Dehaze'],
  sharpness: ['Enfoque', 'Sharpening'],
  noiseReduction: ['Ruido', 'Noise'],
  colorNoise: ['Ruido de color', 'Colour noise'],
  vignette: ['Viñeta', 'Vignette'],
  grain: ['Grano', 'Grain'],
  straighten: ['Enderezar', 'Straighten'],
  rotateLeft: ['Girar ⟲', 'Rotate ⟲'],
  rotateRight: ['Girar ⟳', 'Rotate ⟳'],
  crop: ['Recortar', 'Crop'],
  cropDone: ['Aplicar recorte', 'Apply crop'],
  cropClear: ['Quitar recorte', 'Clear crop'],
  rendering: ['Revelando…', 'Rendering…'],
  noPhoto: ['Elige una foto en el archivo.', 'Choose a photo in the library.'],
  previewFailed: ['La previa falló', 'The preview failed'],
  exportTitle: ['Exportar', 'Export'],
  format: ['Formato', 'Format'],
  colorSpace: ['Espacio de color', 'Colour space'],
  size: ['Tamaño', 'Size'],
  fullSize: ['Tamaño original', 'Full size'],
  longEdge: ['Lado largo (px)', 'Long edge (px)'],
  quality: ['Calidad', 'Quality'],
  copyright: ['Copyright', 'Copyright'],
  frame: ['Marco', 'Frame'],
  frameNone: ['Sin marco', 'No frame'],
  frameWhite: ['Blanco', 'White'],
  frameBlack: ['Negro', 'Black'],
  folder: ['Carpeta', 'Folder'],
  choose: ['Elegir…', 'Choose…'],
  cancel: ['Cancelar', 'Cancel'],
  exportGo: ['Exportar', 'Export'],
  conflicts: ['Ya existen y se guardarán con otro nombre:', 'Already there; new copies get another name:'],
  exported: ['Exportadas', 'Exported'],
  noFolder: ['Elige una carpeta', 'Choose a folder'],
  exportFolderRule: ['Se exporta a una carpeta que ya exista dentro de tu carpeta personal, o en un disco bajo /media, /run/media o /mnt.',
                     'Exports go to a folder that already exists inside your home folder, or on a disk under /media, /run/media or /mnt.'],
  exportFolderRefused: ['No se puede exportar a esta carpeta.', 'Exports cannot go to this folder.'],
  exportFolderPath: ['Ruta de la carpeta', 'Folder path'],
  saveFailed: ['No se pudo guardar', 'Could not save'],
  close: ['Cerrar', 'Close'],
  panels: ['Paneles', 'Panels'],
};

let current = 'es';

export function lang() { return current; }

export function t(key) {
  const row = TEXTS[key];
  if (!row) return key;
  return current === 'en' ? row[1] : row[0];
}

export function relabel(root = document) {
  for (const el of root.querySelectorAll('[data-t]')) el.textContent = t(el.dataset.t);
  for (const el of root.querySelectorAll('[data-t-title]')) el.title = t(el.dataset.tTitle);
  for (const el of root.querySelectorAll('[data-t-placeholder]')) el.placeholder = t(el.dataset.tPlaceholder);
}

const changeListeners = new Set();
export function onLangChange(fn) { changeListeners.add(fn); }

export function setLang(next, { tellHost = true } = {}) {
  current = next === 'en' ? 'en' : 'es';
  document.documentElement.lang = current;
  relabel();
  for (const fn of changeListeners) {
    try { fn(current); } catch (e) { console.error('language listener failed:', e); }
  }
  if (tellHost) {
    try { localStorage.setItem('orvLang', current); } catch (e) { /* no storage: the next start follows the system */ }
    return action('setUILang', { lang: current }).catch(() => {});
  }
  return Promise.resolve();
}

// The language the user chose last, else the system's.
export function initialLang() {
  try {
    const chosen = localStorage.getItem('orvLang');
    if (chosen === 'es' || chosen === 'en') return chosen;
  } catch (e) { /* no storage */ }
  const sys = typeof window.__ORV_IDIOMA_SISTEMA__ === 'string' ? window.__ORV_IDIOMA_SISTEMA__ : 'es';
  return sys.toLowerCase().startsWith('en') ? 'en' : 'es';
}

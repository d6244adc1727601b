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
  previewOriginalMissing: ['el original no está en disco', 'the original is not on disk'],
  previewNoBase: ['el original no se pudo decodificar ni convertir', 'the original could not be decoded or converted'],
  previewNoPicture: ['el render no produjo imagen', 'the render produced no picture'],
  previewDetailNotWritten: ['no se pudo escribir la copia de detalle', 'the detail copy could not be written'],
  fileUnreadable: ['no se puede leer el archivo: el disco falló al leerlo', 'the file cannot be read: the disk failed to read it'],
  reanalyse: ['Volver a analizar', 'Analyse again'],
  photoDiskSilent: ['El disco de esta foto no responde: vuelve a intentarlo cuando responda.',
                    "This photo's disk does not answer: try again once it answers."],
  tryAgain: ['Reintentar', 'Try again'],
  reanalysing: ['Analizando la foto de nuevo…', 'Analysing the photo again…'],
  reanalyseFailed: ['no se pudo analizar la foto de nuevo', 'the photo could not be analysed again'],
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
  frameWine: ['Vino tinto', 'Wine red'],
  frameFilm: ['Carrete (borde de película)', 'Film rebate'],
  frameCustom: ['Otro color…', 'Other colour…'],
  exGroupFile: ['Archivo', 'File'],
  exGroupSize: ['Tamaño y nitidez', 'Size and sharpening'],
  exGroupFinish: ['Marco y copyright', 'Frame and copyright'],
  exQualityHint: ['Calidad de compresión de JPEG y HEIC', 'Compression quality of JPEG and HEIC'],
  exSizeLimit: ['Peso máximo (KB)', 'File size limit (KB)'],
  exNoLimit: ['Sin límite', 'No limit'],
  exSizeLimitHint: ['Solo JPEG: la calidad baja lo justo para que el archivo no pase de este peso',
                    'JPEG only: the quality is lowered just enough for the file to stay within this size'],
  exBox: ['Caja (px)', 'Box (px)'],
  exPercent: ['Porcentaje', 'Percentage'],
  exCm: ['Lado largo en cm', 'Long edge in cm'],
  exBoxRow: ['Ancho × alto (px)', 'Width × height (px)'],
  exBoxHint: ['La foto cabe entera en la caja, sin deformarse', 'The whole photo fits in the box, undistorted'],
  exWidth: ['Ancho (px)', 'Width (px)'],
  exHeight: ['Alto (px)', 'Height (px)'],
  exScale: ['Escala (%)', 'Scale (%)'],
  exLongCm: ['Lado largo (cm)', 'Long edge (cm)'],
  exDpi: ['Resolución (ppp)', 'Resolution (ppi)'],
  exSharpen: ['Nitidez de salida', 'Output sharpening'],
  exSharpenHint: ['Se aplica tras cambiar el tamaño', 'Applied after resizing'],
  exSharpNone: ['Ninguna', 'None'],
  exSharpLow: ['Baja', 'Low'],
  exSharpStandard: ['Normal', 'Standard'],
  exSharpHigh: ['Alta', 'High'],
  exFrameColour: ['Color del marco', 'Frame colour'],
  exFrameW: ['Ancho del marco', 'Frame width'],
  exFrameWHint: ['En porcentaje del lado largo de la foto', 'As a percentage of the photo\'s long edge'],
  exFrameWV: ['Ancho arriba y abajo (%)', 'Top and bottom width (%)'],
  exFrameWVHint: ['Solo el carrete; vacío: como el ancho', 'Film rebate only; empty: as the width'],
  exSameWidth: ['Como el ancho', 'As the width'],
  exFrameRound: ['Esquinas redondeadas', 'Rounded corners'],
  exCopyrightPlaceholder: ['© Nombre, año', '© Name, year'],
  exCopyrightHint: ['Se escribe en los metadatos del archivo', 'Written into the file\'s metadata'],
  bxNames: ['Nombres de archivo', 'File names'],
  bxWhere: ['Destino', 'Destination'],
  folder: ['Carpeta', 'Folder'],
  exSubfolder: ['Subcarpeta', 'Subfolder'],
  exNoSubfolder: ['Ninguna', 'None'],
  exSubfolderHint: ['Se crea dentro de la carpeta si no existe; «/», «\\» y «:» pasan a ser «-»',
                    'Made inside the folder when it is not there; "/", "\\" and ":" become "-"'],
  exFileName: ['Nombre del archivo', 'File name'],
  exOriginalName: ['Nombre del original', 'The original\'s name'],
  exFileNameHint: ['Vacío: el nombre del original. Sin extensión se añade la del formato; «/», «\\» y «:» pasan a ser «-»',
                   'Empty: the original\'s name. Without an extension the format\'s is added; "/", "\\" and ":" become "-"'],
  choose: ['Elegir…', 'Choose…'],
  cancel: ['Cancelar', 'Cancel'],
  exportGo: ['Exportar', 'Export'],
  conflicts: ['Ya existen y se guardarán con otro nombre:', 'Already there; new copies get another name:'],
  exported: ['Exportadas', 'Exported'],
  // A JPEG that no quality could hold to its size limit: written anyway.
  sizeLimitMissed: ['no se pudo cumplir el límite de {kb} KB: se escribieron {bytes} bytes',
                    'the {kb} KB limit could not be met: {bytes} bytes written'],
  sizeLimitMissedBatch: ['{n} no cumplen el límite de {kb} KB (la mayor ocupa {bytes} bytes)',
                         '{n} could not meet the {kb} KB limit (the largest is {bytes} bytes)'],
  noFolder: ['Elige una carpeta', 'Choose a folder'],
  exportFolderRule: ['Se exporta a una carpeta que ya exista dentro de tu carpeta personal, o en un disco bajo /media, /run/media o /mnt.',
                     'Exports go to a folder that already exists inside your home folder, or on a disk under /media, /run/media or /mnt.'],
  exportFolderRefused: ['No se puede exportar a esta carpeta.', 'Exports cannot go to this folder.'],
  exportFolderUnanswered: ['Esa carpeta está en un disco que no responde: espera a que responda o elige otra carpeta.',
                           'That folder is on a disk that does not answer: wait until it answers, or choose another folder.'],
  exportFolderPath: ['Ruta de la carpeta', 'Folder path'],
  saveFailed: ['No se pudo guardar', 'Could not save'],
  close: ['Cerrar', 'Close'],
  panels: ['Paneles', 'Panels'],
  colorHead: ['Cabezal de color', 'Colour head'],
  levels: ['Niveles de salida', 'Output levels'],
  edges: ['Bordes', 'Edges'],
  ccC: ['Cian', 'Cyan'],
  ccM: ['Magenta', 'Magenta'],
  ccY: ['Amarillo', 'Yellow'],
  ccD: ['Densidad', 'Density'],
  ccK: ['Contraste del cabezal', 'Head contrast'],
  ccS: ['Saturación del cabezal', 'Head saturation'],
  ccSh: ['Sombras del cabezal', 'Head shadows'],
  ccHi: ['Luces del cabezal', 'Head highlights'],
  ccSp: ['Nitidez del cabezal', 'Head sharpening'],
  whiteClip: ['Bajar el blanco', 'Lower white'],
  blackClip: ['Subir el negro', 'Raise black'],
  edgeFix: ['Oscurecer bordes', 'Darken edges'],
  efL: ['Borde izquierdo', 'Left edge'],
  efR: ['Borde derecho', 'Right edge'],
  efT: ['Borde superior', 'Top edge'],
  efB: ['Borde inferior', 'Bottom edge'],
  efLw: ['Ancho izquierdo', 'Left width'],
  efRw: ['Ancho derecho', 'Right width'],
  efTw: ['Ancho superior', 'Top width'],
  efBw: ['Ancho inferior', 'Bottom width'],
  edgeAuto: ['Bordes automáticos', 'Automatic edges'],
  pVertical: ['Vertical', 'Vertical'],
  pHorizontal: ['Horizontal', 'Horizontal'],
  pRotate: ['Rotación', 'Rotation'],
  pScale: ['Escala', 'Scale'],
  pAspect: ['Proporción', 'Aspect'],
  pOffsetX: ['Desplazar X', 'Offset X'],
  pOffsetY: ['Desplazar Y', 'Offset Y'],
  pDistortion: ['Distorsión', 'Distortion'],
  pConstrain: ['Ocultar esquinas vacías', 'Hide empty corners'],
  clipping: ['Recortes', 'Clipping'],
  zoom100: ['1:1', '1:1'],
  kSpotView: ['Ver manchas', 'Spot view'],
  kZoom100: ['Tamaño real, fiel a la exportación (1:1)', 'Full size, as the export converts it (1:1)'],
  kNextDonor: ['Otro donante del punto elegido (Retoque)', 'Another donor for the chosen point (Retouch)'],
  kRemoveOnPicture: ['Quitar el punto o la máscara elegidos', 'Remove the chosen point or mask'],
  zoom100Help: ['La foto a tamaño real, convertida como al exportar (1)', 'The photo at full size, converted as the export converts it (1)'],
  clippingHelp: ['Muestra en azul las sombras y en rojo las luces recortadas (J)', 'Shows clipped shadows in blue and clipped highlights in red (J)'],
  virtualCopy: ['Copia', 'Copy'],
  virtualCopyHelp: ['Copia virtual: el mismo original con ajustes propios', 'Virtual copy: the same original with its own edits'],
  dudosaHelp: ['Dudosa: el carrete decidió si es negativo o positivo en contra de lo que vio la foto sola; revísala',
               'Doubtful: the roll decided negative or positive against what this photo alone looked like; check it'],
  originalMissing: ['No se encuentra el original', 'The original cannot be found'],
  originalUnanswered: ['El disco del original no responde', 'The original\'s disk does not answer'],
  rating: ['Estrellas', 'Stars'],
  pick: ['Elegida', 'Pick'],
  reject: ['Rechazada', 'Reject'],
  noHits: ['Ninguna foto coincide con la búsqueda.', 'No photo matches the search.'],
  emptyFolder: ['Esta carpeta está vacía. Elige fotos en «Todas las fotos» y añádelas con «Añadir a carpeta…».',
                'This folder is empty. Select photos under “All photos” and add them with “Add to folder…”.'],
  andMore: ['y {n} más', 'and {n} more'],
  importAdded: ['Importadas: {n} foto(s).', 'Imported: {n} photo(s).'],
  importDuplicates: ['{n} ya estaban en el catálogo (mismo nombre de archivo):', '{n} were already in the catalog (same file name):'],
  importAnyway: ['Importar de todos modos', 'Import anyway'],
  importUnreadable: ['{n} archivo(s) no se pudieron leer:', '{n} file(s) could not be read:'],
  importNoAccess: ['No se importó nada: {n} de {total} archivo(s) no se pueden leer. ¿Falta un disco? Dónde:',
                   'Nothing was imported: {n} of {total} file(s) cannot be read. Is a disk missing? Where:'],
  importFailed: ['La importación falló', 'The import failed'],
  importDiskSilent: ['No se importó nada: el disco de {n} de {total} archivo(s) no responde. Vuelve a importar cuando responda. Dónde:',
                     'Nothing was imported: the disk of {n} of {total} file(s) does not answer. Import again once it answers. Where:'],
  importDiskStopped: ['{n} archivo(s) no se importaron porque su disco dejó de responder; vuelve a importarlos cuando responda:',
                      '{n} file(s) were not imported because their disk stopped answering; import them again once it answers:'],
  // Said when something was done or refused without the photographer seeing it otherwise.
  importRefused: ['{n} archivo(s) no se importaron:', '{n} file(s) were not imported:'],
  importTooLarge: ['la imagen es demasiado grande para abrirla ({w} × {h} píxeles; el límite es de {max} millones)',
                   'the picture is too large to open ({w} × {h} pixels; the limit is {max} million)'],
  importNotUtf8: ['el nombre del archivo o de su carpeta no es texto UTF-8 válido',
                  'the name of the file or of its folder is not valid UTF-8 text'],
  importCapped: ['Se importan solo los primeros {n} archivos de la carpeta; elige carpetas más pequeñas para el resto',
                 'Only the first {n} files of the folder are imported; choose smaller folders for the rest'],
  recoveredBackup: ['El catálogo estaba dañado y se recuperó de una copia de seguridad ({n} fotos). El dañado se guardó como {file}.',
                    'The catalog was damaged and was restored from a backup ({n} photos). The damaged one was kept as {file}.'],
  recoveredMissing: ['No se encontró el catálogo y se recuperó de una copia de seguridad ({n} fotos).',
                     'The catalog was missing and was restored from a backup ({n} photos).'],
  recoveredEmpty: ['El catálogo estaba dañado y no había copia utilizable: empieza vacío. El dañado se guardó como {file}.',
                   'The catalog was damaged and no backup could be used: it starts empty. The damaged one was kept as {file}.'],
  keptBackup: ['Una copia de seguridad anterior tenía {n} fotos que no están en el catálogo ni en la copia más reciente; se guardó aparte como {file}.',
               'An older backup held {n} photos that are neither in the catalog nor in the newer backup; it was kept aside as {file}.'],
  settings: ['Configuración', 'Settings'],
  settingsTitle: ['Configuración', 'Settings'],
  settingsFailed: ['No se pudo cambiar', 'Could not change it'],
  language: ['Idioma', 'Language'],
  exportFolder: ['Carpeta de exportación', 'Export folder'],
  captureFolder: ['Carpeta de las capturas', 'Captures folder'],
  notSet: ['Sin elegir', 'Not chosen'],
  feedback: ['Comentarios', 'Feedback'],
  feedbackAddress: ['Dirección de comentarios', 'Feedback address'],
  feedbackToken: ['Clave de acceso', 'Access token'],
  feedbackFixed: ['Fijada al compilar el programa; no se cambia desde aquí', 'Set when the program is built; not changed here'],
  autoConvert: ['Conversión automática de negativos', 'Automatic conversion of negatives'],
  autoConvertHelp: ['Apagada, el revelador muestra los negativos tal cual', 'Off, the develop view shows negatives as they are'],
  autoConvertOff: ['Conversión automática apagada: negativos tal cual', 'Automatic conversion off: negatives as they are'],
  shortcutsTitle: ['Guía de atajos', 'Keyboard shortcuts'],
  kEverywhere: ['En toda la aplicación', 'Everywhere'],
  kImport: ['Importar fotos', 'Import photos'],
  kExport: ['Exportar', 'Export'],
  kCopyEdits: ['Copiar ajustes', 'Copy adjustments'],
  kPasteEdits: ['Pegar ajustes', 'Paste adjustments'],
  kSelectAll: ['Seleccionar todo', 'Select all'],
  kFullScreen: ['Pantalla completa', 'Full screen'],
  kMinimise: ['Minimizar', 'Minimise'],
  kCloseWindow: ['Cerrar ventana', 'Close window'],
  kQuit: ['Salir', 'Quit'],
  kMove: ['Moverse por la rejilla', 'Move through the grid'],
  kRange: ['Elegir un tramo', 'Select a range'],
  kToggle: ['Añadir o quitar de la selección', 'Add to or remove from the selection'],
  kEnds: ['Primera / última foto', 'First / last photo'],
  kDevelop: ['Revelar la foto', 'Develop the photo'],
  kPrevNext: ['Foto anterior / siguiente', 'Previous / next photo'],
  kSlowDrag: ['Mover un control despacio', 'Move a control slowly'],
  kResetSlider: ['Poner un control a cero', 'Reset a control'],
  kTypedValue: ['Aplicar / deshacer un valor escrito', 'Apply / revert a typed value'],
  kZoom: ['Ampliar al 100 % / volver', 'Zoom to 100 % / back'],
  photoName: ['Foto', 'Photo'],
  // The develop view's zoom.
  zoomFit: ['Encajar', 'Fit'],
  zoomFitHelp: ['La foto entera en el recuadro (0)', 'The whole photo in its box (0)'],
  zoom200: ['2:1', '2:1'],
  zoom200Help: ['La foto al doble de su tamaño real, convertida como al exportar (2)',
                'The photo at twice its full size, converted as the export converts it (2)'],
  kZoomFit: ['Foto entera', 'Whole photo'],
  kZoom200: ['Doble del tamaño real (2:1)', 'Twice the full size (2:1)'],
  kZoomStep: ['Acercar / alejar', 'Zoom in / out'],
  kZoomWheel: ['Acercar o alejar bajo el puntero', 'Zoom in or out about the pointer'],
  kZoomPan: ['Desplazar la foto ampliada', 'Move about the zoomed photo'],
  // Adding the selection shown to a folder.
  addToFolder: ['Añadir a carpeta…', 'Add to folder…'],
  addToFolderHelp: ['Pone las fotos seleccionadas en la carpeta que elijas', 'Puts the selected photos into the folder you choose'],
  addedToFolder: ['Añadidas a «{name}»: {n} foto(s).', 'Added to “{name}”: {n} photo(s).'],
  notAddedToFolder: ['No se añadieron a «{name}» {n} foto(s)', '{n} photo(s) were not added to “{name}”'],
  // What the page before a reload was still owed (earlierLoad.js).
  earlierTitle: ['Había trabajo en curso cuando la página se volvió a cargar:',
                 'Work was under way when the page was loaded again:'],
  earlierBatch: ['Exportadas {n} de {total} fotos', 'Exported {n} of {total} photos'],
  earlierCopies: ['Copiados {n} de {total} originales', 'Copied {n} of {total} originals'],
  earlierFailed: ['{n} fallidas', '{n} failed'],
  earlierFolder: ['en {folder}', 'to {folder}'],
  earlierRunDone: ['Exportadas {n} de {total}:', 'Exported {n} of {total}:'],
  earlierRunNot: ['Sin exportar ({n}):', 'Not exported ({n}):'],
  earlierExportLeft: ['Exportar las {n} que faltan…', 'Export the {n} left out…'],
  earlierLeftGone: ['Ya no están en el catálogo', 'They are no longer in the catalog'],
  earlierOne: ['Exportada: {file}', 'Exported: {file}'],
  earlierOneFailed: ['No se pudo exportar: {why}', 'Could not export: {why}'],
  // Why a single export failed (ui/exportError.js).
  exportFailed: ['No se pudo exportar', 'Could not export'],
  exportDiskFull: ['Disco lleno', 'Disk full'],
  exportCancelledQuit: ['Cancelado al salir', 'Cancelled on quit'],
  exportCannotLoad: ['No se pudo leer la foto', 'The photo could not be read'],
  // Quitting while a camera still owes pictures (main.js).
  quitSavingOne: ['Guardando 1 foto de la cámara antes de salir (hasta {s} s)…',
                  'Saving 1 photo from the camera before quitting (up to {s} s)…'],
  quitSaving: ['Guardando {n} fotos de la cámara antes de salir (hasta {s} s)…',
               'Saving {n} photos from the camera before quitting (up to {s} s)…'],
  quitSavingFolderOne: ['Guardando 1 foto de la carpeta vigilada antes de salir (hasta {s} s)…',
                        'Saving 1 photo from the watched folder before quitting (up to {s} s)…'],
  quitSavingFolder: ['Guardando {n} fotos de la carpeta vigilada antes de salir (hasta {s} s)…',
                     'Saving {n} photos from the watched folder before quitting (up to {s} s)…'],
  quitSavingBoth: ['Guardando {n} fotos de la cámara y de la carpeta vigilada antes de salir (hasta {s} s)…',
                   'Saving {n} photos from the camera and the watched folder before quitting (up to {s} s)…'],
  // The quit's last write of the catalog waits for a data folder that does not answer.
  quitSavingCatalog: ['Guardando el catálogo: la carpeta de datos de Orvane no responde (hasta {s} s); se terminará de guardar en cuanto responda…',
                      'Saving the catalog: Orvane\'s data folder does not answer (up to {s} s); it will finish saving as soon as it answers…'],
};

let current = 'es';

// Every row of the table as [Spanish, English], for checks that no text of
// the other language is left on the page.
export function pairs() { return Object.values(TEXTS).map((row) => row.slice()); }

export function lang() { return current; }

export function t(key) {
  const row = TEXTS[key];
  if (!row) return key;
  return current === 'en' ? row[1] : row[0];
}

// Only texts that differ are written: an unchanged text left alone costs the
// page no new layout (a large grid holds many labelled words).
export function relabel(root = document) {
  for (const el of root.querySelectorAll('[data-t]')) {
    const text = t(el.dataset.t);
    if (el.textContent !== text) el.textContent = text;
  }
  for (const el of root.querySelectorAll('[data-t-title]')) {
    const text = t(el.dataset.tTitle);
    if (el.title !== text) el.title = text;
  }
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

// The host's language (its preference, which the page's switch sets) when it
// gives one, so page and menus start alike even after the preference was
// edited by hand or the page's storage was cleared; the storage follows it.
// Outside the host: the language the user chose last, else the system's.
export function initialLang() {
  const host = window.__ORV_IDIOMA__;
  if (host === 'es' || host === 'en') {
    try { localStorage.setItem('orvLang', host); } catch (e) { /* no storage */ }
    return host;
  }
  try {
    const chosen = localStorage.getItem('orvLang');
    if (chosen === 'es' || chosen === 'en') return chosen;
  } catch (e) { /* no storage */ }
  const sys = typeof window.__ORV_IDIOMA_SISTEMA__ === 'string' ? window.__ORV_IDIOMA_SISTEMA__ : 'es';
  return sys.toLowerCase().startsWith('en') ? 'en' : 'es';
}

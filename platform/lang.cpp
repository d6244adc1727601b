#include "platform/lang.h"

#include <cstdlib>

#include "platform/prefs.h"
#include "platform/unicode.h"

namespace orv::platform {

std::string orvIdiomaPara(std::string_view code) {
    std::string lower = toLowerCase(code);
    std::string_view s = lower;
    std::string_view first;
    while (!s.empty()) {
        std::size_t cut = s.find_first_of("-_");
        std::string_view piece = s.substr(0, cut);
        if (!piece.empty()) { first = piece; break; }
        if (cut == std::string_view::npos) break;
        s.remove_prefix(cut + 1);
    }
    return (first == "es" || first == "ca" || first == "eu" || first == "gl") ? "es" : "en";
}

std::vector<std::string> preferredLanguages() {
    std::vector<std::string> out;
    auto add = [&](std::string_view entry) {
        // ca_ES.UTF-8@valencia -> ca_ES
        entry = entry.substr(0, entry.find_first_of(".@"));
        if (entry.empty() || entry == "C" || entry == "POSIX") return;
        for (const auto& e : out)
            if (e == entry) return;
        out.emplace_back(entry);
    };
    if (const char* list = std::getenv("LANGUAGE")) {
        std::string_view s = list;
        while (!s.empty()) {
            std::size_t colon = s.find(':');
            add(s.substr(0, colon));
            if (colon == std::string_view::npos) break;
            s.remove_prefix(colon + 1);
        }
    }
    // The locale that governs messages: the first of these that is set.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) { add(v); break; }
    }
    return out;
}

std::string orvIdiomaDelSistema(const std::vector<std::string>& preferred) {
    return orvIdiomaPara(preferred.empty() ? std::string_view("en") : std::string_view(preferred.front()));
}

std::string orvIdiomaDelSistema() { return orvIdiomaDelSistema(preferredLanguages()); }

std::string orvNativeLang() {
    auto pref = Prefs::shared().getString("orv_lang");
    if (pref && (*pref == "en" || *pref == "es")) return *pref;
    return orvIdiomaDelSistema();
}

const std::unordered_map<std::string, std::string>& orvNativeEN() {
    static const std::unordered_map<std::string, std::string> table = {
        {"Acerca de Orvane", "About Orvane"},
        {"Configuración de ORV…", "ORV Settings…"},
        {"Guía de atajos", "Keyboard shortcuts"},
        {"Salir", "Quit"},
        {"Editar", "Edit"},
        {"Deshacer", "Undo"},
        {"Rehacer", "Redo"},
        {"Elige el catálogo .lrcat", "Choose the .lrcat catalog"},
        {"Copiar ajustes", "Copy adjustments"},
        {"Pegar ajustes", "Paste adjustments"},
        {"Seleccionar Todo", "Select All"},
        {"Carpeta donde la cámara guarda las fotos", "Folder where the camera saves photos"},
        {"Vigilar esta carpeta", "Watch this folder"},
        {"Carpeta donde guardar los disparos del tether", "Folder to save tethered shots"},
        {"Guardar aquí", "Save here"},
        // A develop preview that a damaged stored analysis stops.
        {"El análisis guardado de esta foto está dañado: vuelve a analizarla.",
         "The stored analysis of this photo is damaged: analyse it again."},
        {"Carpeta de exportacion — Orvane", "Export folder — Orvane"},
        {"Elegir carpeta", "Choose folder"},
        {"Importar fotos o carpetas", "Import photos or folders"},
        {"Importar", "Import"},
        {"Importar carpeta", "Import folder"},
        {"Exportar foto", "Export photo"},
        {"Exportar antes/después", "Export before/after"},
        {"Guardar el mapa de positivado", "Save the printing map"},
        {"Carpeta de destino — Orvane", "Destination folder — Orvane"},
        {"Exportar aqui", "Export here"},
        {"Archivo", "File"},
        {"Importar fotos…", "Import photos…"},
        {"Captura en vivo (tether)…", "Live capture (tether)…"},
        {"Exportar selección…", "Export selection…"},
        {"Foto", "Photo"},
        {"Doble exposición…", "Double exposure…"},
        {"Elegida", "Pick"},
        {"Rechazada", "Reject"},
        {"Quitar marca", "Remove flag"},
        {"Sin estrellas", "No stars"},
        {"Restaurar foto", "Reset photo"},
        {"Quitar/activar conversión automática", "Toggle auto conversion"},
        {"Marcar como negativo (revelar)", "Mark as negative (develop)"},
        {"Marcar como positivo (solo archivo)", "Mark as positive (archive only)"},
        {"Revisar clasificación del archivo…", "Review archive classification…"},
        {"Reconectar fotos movidas…", "Reconnect moved photos…"},
        {"Vista", "View"},
        {"Revelador", "Developer"},
        {"Hoja de contactos", "Contact sheet"},
        {"Luces fuera (L)", "Lights out (L)"},
        {"Ventana", "Window"},
        {"Minimizar", "Minimize"},
        {"Zoom", "Zoom"},
        {"Pantalla completa", "Full screen"},
        {"Cerrar ventana", "Close window"},
        {"Ayuda", "Help"},
        {"Escribir a ORV…", "Write to ORV…"},
        {"Instala ORV en Aplicaciones", "Install ORV in Applications"},
        {"Se está abriendo desde un disco extraíble: si lo desconectas, ORV se cierra y no aparece en tu menú de aplicaciones.",
         "It is opening from a removable disk: if you disconnect it, ORV closes, and it does not appear in your applications menu."},
        {"La copio a Aplicaciones y la abro desde allí. Después el disco de instalación ya no hace falta.",
         "I'll copy it to Applications and open it from there. After that the installer disk is no longer needed."},
        {"La versión {v} que tienes ahora en Aplicaciones se va a la Papelera.",
         "The version {v} you now have in Applications goes to the Trash."},
        {"Copiar a Aplicaciones y abrir", "Copy to Applications and open"},
        {"No he podido copiarla", "I couldn't copy it"},
        {"No puedo escribir en tu carpeta de programas (~/.local/opt). Cópiala tú: en la ventana que se abre, copia la carpeta de Orvane a tu carpeta personal y ábrela desde allí.",
         "I can't write to your programs folder (~/.local/opt). Copy it yourself: in the window that opens, copy the Orvane folder to your home folder and open it from there."},
        {"Entendido", "OK"},
        // The strip sheet's save panel.
        {"Guardar hoja de tiras", "Save strip sheet"},
        // The contact sheet's and the curtain's save panels.
        {"Guardar hoja de contactos", "Save contact sheet"},
        {"hoja de contactos", "contact sheet"},
        {"antes-despues", "before-after"},
        // The export folder rule, said when a folder is refused.
        {"Solo se puede exportar a tu carpeta personal (o dentro de ella) y a discos bajo /media, /run/media o /mnt.",
         "Exports may only go to your home folder (or inside it) and to disks under /media, /run/media or /mnt."},
        // The rule that keeps every save off the catalogued originals.
        {"Nunca se guarda encima de un original del catálogo: elige otro nombre.",
         "Nothing is ever saved over an original of the catalog: choose another name."},
        // The same rule for the program's own folders.
        {"Nunca se guarda dentro de las carpetas de Orvane (catálogo, cachés, ajustes): elige otra carpeta.",
         "Nothing is ever saved inside Orvane's own folders (catalog, caches, settings): choose another folder."},
        {"Esa carpeta está en un disco que no responde: espera a que responda o elige otra carpeta.",
         "That folder is on a disk that does not answer: wait until it answers, or choose another folder."},
        // A photo whose original lies on a disk that does not answer.
        {"El disco de esta foto no responde: vuelve a intentarlo cuando responda.",
         "This photo's disk does not answer: try again once it answers."},
        // The other program's catalog chosen on a disk that does not answer.
        {"El disco de este catálogo no responde: vuelve a intentarlo cuando responda.",
         "The disk of this catalog does not answer: try again once it answers."},
        // A folder or file the page named by a relative path.
        {"Esa ruta no es completa: una carpeta o un archivo se indica desde la raíz (empezando por /), nunca desde "
         "la carpeta en que se abrió el programa.",
         "That path is not a full path: a folder or file is given from the root (starting with /), never from the "
         "folder the program was started in."},
        // A roll reference whose stored analysis no conversion can use.
        {"La referencia guardada de este carrete está dañada y no se usa: sus fotos se convierten como un carrete sin "
         "referencia. Vuelve a fijarla, o quítala, en el panel Carrete.",
         "This roll's stored reference is damaged and is not used: its photos convert as a roll without a reference. "
         "Set it again, or remove it, in the Roll panel."},
        // The references file of every roll, unreadable at launch.
        {"Las referencias de carrete guardadas no se pudieron leer (el archivo queda como {file}): si este carrete "
         "tenía una, ya no se usa. Vuelve a fijarla con una de sus fotos.",
         "The stored roll references could not be read (the file is kept as {file}): if this roll had one, it is no "
         "longer used. Set it again from one of its photos."},
        {"Ese nombre puede ser un original del catálogo en un disco que no responde: elige otro nombre o espera a que "
         "responda.",
         "That name may be an original of the catalog on a disk that does not answer: choose another name, or wait "
         "until it answers."},
        // The camera status line; "{v}" stands for the part that varies.
        {"Cámara desconectada", "Camera disconnected"},
        {"No se detecta ninguna cámara", "No camera detected"},
        {"Conectando con {v}…", "Connecting to {v}…"},
        {"la cámara", "the camera"},
        {"No se pudo abrir la cámara: {v}", "Could not open the camera: {v}"},
        {"● Conectada a {v} — dispara", "● Connected to {v} — shoot"},
        {"Nombre de archivo no válido en la cámara: {v}", "Invalid file name on the camera: {v}"},
        {"Copiando {v}…", "Copying {v}…"},
        {"Error al descargar: {v}", "Download failed: {v}"},
        {"● {v} — dispara el siguiente", "● {v} — shoot the next one"},
        {"Sin carpeta donde guardar {v}", "No folder to save {v} in"},
        // Pictures a camera still owes when it is let go or the program quits.
        {"No se pudo descargar {v}", "Could not download {v}"},
        {"Esperando 1 foto de la cámara antes de soltarla (hasta 15 s)…",
         "Waiting for 1 photo from the camera before letting it go (up to 15 s)…"},
        {"Esperando {v} fotos de la cámara antes de soltarla (hasta 15 s)…",
         "Waiting for {v} photos from the camera before letting it go (up to 15 s)…"},
        {"1 foto que la cámara aceptó no llegó a descargarse: sigue en la cámara",
         "1 photo the camera took was not downloaded: it is still on the camera"},
        {"{v} fotos que la cámara aceptó no llegaron a descargarse: siguen en la cámara",
         "{v} photos the camera took were not downloaded: they are still on the camera"},
        {"Guardando 1 foto de la cámara antes de salir (hasta 10 s)…",
         "Saving 1 photo from the camera before quitting (up to 10 s)…"},
        {"Guardando {v} fotos de la cámara antes de salir (hasta 10 s)…",
         "Saving {v} photos from the camera before quitting (up to 10 s)…"},
        // Files of the watched folder come from another program, not the camera.
        {"Guardando 1 foto de la carpeta vigilada antes de salir (hasta 10 s)…",
         "Saving 1 photo from the watched folder before quitting (up to 10 s)…"},
        {"Guardando {v} fotos de la carpeta vigilada antes de salir (hasta 10 s)…",
         "Saving {v} photos from the watched folder before quitting (up to 10 s)…"},
        {"Guardando {v} fotos de la cámara y de la carpeta vigilada antes de salir (hasta 10 s)…",
         "Saving {v} photos from the camera and the watched folder before quitting (up to 10 s)…"},
        // Shots a quit could not wait for: kept for the next connect.
        {"1 foto que la cámara aceptó no se guardó antes de salir: se descargará la próxima vez que conectes la cámara",
         "1 photo the camera took was not saved before quitting: it will be downloaded the next time you connect the "
         "camera"},
        {"{v} fotos que la cámara aceptó no se guardaron antes de salir: se descargarán la próxima vez que conectes la "
         "cámara",
         "{v} photos the camera took were not saved before quitting: they will be downloaded the next time you connect "
         "the camera"},
        // Files of the watched folder a quit could not wait for: kept for the
        // next start of that folder.
        {"1 foto de la carpeta vigilada no se guardó antes de salir: se guardará la próxima vez que vigiles esa carpeta",
         "1 photo from the watched folder was not saved before quitting: it will be saved the next time you watch that "
         "folder"},
        {"{v} fotos de la carpeta vigilada no se guardaron antes de salir: se guardarán la próxima vez que vigiles esa "
         "carpeta",
         "{v} photos from the watched folder were not saved before quitting: they will be saved the next time you watch "
         "that folder"},
        // A watched file whose disk stopped answering as it was read: the
        // other captures go on, this one is saved once the disk answers.
        {"El disco de la carpeta vigilada no responde al leer {v}: se guardará cuando responda",
         "The watched folder's disk does not answer as {v} is read: it will be saved once it answers"},
        // A picture whose copy the unplugged body cut off: fetched again at its next connect.
        {"{v} no se descargó: la cámara se desconectó; se descargará la próxima vez que la conectes",
         "{v} was not downloaded: the camera was disconnected; it will be downloaded the next time you connect it"},
        // Shots an earlier connection owed that the card no longer has.
        {"1 foto que la cámara aceptó no se encontró en la tarjeta",
         "1 photo the camera took was not found on its card"},
        {"{v} fotos que la cámara aceptó no se encontraron en la tarjeta",
         "{v} photos the camera took were not found on its card"},
        {"No se pudo iniciar el SDK de Sony", "Could not start the Sony SDK"},
        {"Buscando cámara… (enciéndela en USB «PC Remote»)", "Looking for the camera… (switch it on in USB «PC Remote»)"},
        {"No aparece ninguna Sony. Revisa: cámara encendida y en USB «PC Remote»; cable USB-C de DATOS (los de solo "
         "carga no sirven); y cierra cualquier otro programa que use la cámara. Para otras marcas, «Cualquier cámara».",
         "No Sony shows up. Check: camera on and in USB «PC Remote»; a USB-C DATA cable (charge-only cables will not "
         "do); and close any other program using the camera. For other makes, «Any camera»."},
        {"Detectada {v} — liberando cámara…", "Found {v} — freeing the camera…"},
        {"Conectando…", "Connecting…"},
        {"No se pudo conectar ({v}) — reintentando…", "Could not connect ({v}) — retrying…"},
        {"La cámara no contesta — reintentando…", "The camera does not answer — retrying…"},
        {"Se perdió la conexión con la cámara — reconectando…", "Lost the connection to the camera — reconnecting…"},
        {"La cámara no respondió a tiempo. Despiértala o apágala/enciéndela. Si sigue: cierra Chrome y Capture One "
         "(pueden retener la cámara) — ORV reintenta solo.",
         "The camera did not answer in time. Wake it, or switch it off and on. If it goes on: close Chrome and Capture "
         "One (they may hold the camera) — ORV retries by itself."},
        {"La cámara rechazó la conexión. ¿Otra app (Imaging Edge/C1) la está usando? Ciérrala — ORV reintenta solo.",
         "The camera refused the connection. Is another app (Imaging Edge/C1) using it? Close it — ORV retries by "
         "itself."},
        {"La cámara está ocupada. ORV reintenta solo en unos segundos.",
         "The camera is busy. ORV retries by itself in a few seconds."},
        {"La cámara la tiene agarrada otro proceso (el gestor de fotos de macOS o Capture One). ORV lo aparta y "
         "reintenta solo — espera unos segundos.",
         "Another process is holding the camera (the macOS photo manager or Capture One). ORV moves it aside and "
         "retries by itself — wait a few seconds."},
        {"Error de conexión con la cámara ({v})", "Camera connection error ({v})"},
        // A second copy started while one is open or closing (its words and
        // its button), and the Lightroom catalog chooser's button.
        {"Orvane se está cerrando…", "Orvane is closing…"},
        {"Ya hay otra copia abierta con este catálogo", "Another copy is already open with this catalog"},
        // A launch that finds the catalog still held by a copy whose quit
        // has ended waits a few seconds for it, and says so.
        {"Esperando a que la copia de Orvane que se está cerrando suelte el catálogo…",
         "Waiting for the copy of Orvane that is closing to let go of the catalog…"},
        // The data folder on a share that does not answer: at the launch,
        // which starts once it answers (its path follows), and at the quit.
        {"La carpeta de datos de Orvane no responde; Orvane arrancará en cuanto responda: {v}",
         "Orvane's data folder does not answer; Orvane will start as soon as it answers: {v}"},
        {"La carpeta de datos de Orvane no responde: {v}", "Orvane's data folder does not answer: {v}"},
        // A copy killed while a share held one of its reads: its process
        // lingers, holding the data folder, until the share answers.
        {"Una copia de Orvane (pid {v}) tiene la carpeta de datos y no responde; Orvane arrancará en cuanto la suelte",
         "A copy of Orvane (pid {v}) holds the data folder and does not answer; Orvane will start as soon as it lets "
         "go"},
        // A lock file that no copy can hold: its path and why follow.
        {"El archivo de bloqueo de Orvane no se puede usar, así que no arranca: {v}",
         "Orvane's lock file cannot be used, so Orvane does not start: {v}"},
        {"es un enlace", "it is a link"},
        {"es una carpeta", "it is a folder"},
        {"no es un archivo normal", "it is not an ordinary file"},
        {"tiene otro nombre además de este", "it has another name besides this one"},
        {"no se puede abrir para escribir", "it cannot be opened for writing"},
        {"Cerrar", "Close"},
        {"Leer el catálogo", "Read the catalog"},
        // Why a camera could not be opened or read, inside the lines above.
        {"la cámara ya está en uso", "the camera is already in use"},
        {"la cámara ya no está conectada", "the camera is no longer connected"},
    };
    return table;
}

std::string orvNL(std::string_view spanish) {
    if (orvNativeLang() == "es") return std::string(spanish);
    const auto& t = orvNativeEN();
    auto it = t.find(std::string(spanish));
    return it == t.end() ? std::string(spanish) : it->second;
}

namespace {

// A table text's English, or the text itself when it has no entry.
std::string ownEnglish(const std::unordered_map<std::string, std::string>& t, std::string_view text) {
    auto it = t.find(std::string(text));
    return it == t.end() ? std::string(text) : it->second;
}

// The varying part of a framed text in English: a table text of its own
// ("la cámara"), or a name followed by ": " and a reason that is one, with
// the camera's code after it kept as it is ("a.jpg: la cámara ya no está
// conectada (-52)").
std::string varyingEnglish(const std::unordered_map<std::string, std::string>& t, std::string_view value) {
    if (t.count(std::string(value))) return ownEnglish(t, value);
    const std::size_t colon = value.rfind(": ");
    const std::size_t from = colon == std::string_view::npos ? 0 : colon + 2;
    std::string_view reason = value.substr(from), code;
    if (reason.ends_with(")")) {
        const std::size_t open = reason.rfind(" (");
        if (open != std::string_view::npos) {
            code = reason.substr(open);
            reason = reason.substr(0, open);
        }
    }
    if (!t.count(std::string(reason))) return std::string(value);
    return std::string(value.substr(0, from)) + ownEnglish(t, reason) + std::string(code);
}

}  // namespace

std::string orvENText(std::string_view text) {
    const auto& t = orvNativeEN();
    if (auto it = t.find(std::string(text)); it != t.end()) return it->second;
    // The longest frame that fits wins, so a key never takes a text that a
    // more particular key describes.
    constexpr std::string_view hole = "{v}";
    const std::pair<const std::string, std::string>* best = nullptr;
    std::size_t bestFixed = 0, bestAt = 0;
    for (const auto& entry : t) {
        const std::string_view key = entry.first;
        const std::size_t at = key.find(hole);
        if (at == std::string_view::npos) continue;
        const std::string_view before = key.substr(0, at), after = key.substr(at + hole.size());
        const std::size_t fixed = before.size() + after.size();
        if (text.size() <= fixed || !text.starts_with(before) || !text.ends_with(after) || fixed <= bestFixed) continue;
        best = &entry;
        bestFixed = fixed;
        bestAt = at;
    }
    if (!best) return varyingEnglish(t, text);
    const std::string_view value = text.substr(bestAt, text.size() - bestFixed);
    std::string out = best->second;
    const std::string shown = varyingEnglish(t, value);
    if (const std::size_t at = out.find(hole); at != std::string::npos) out.replace(at, hole.size(), shown);
    return out;
}

std::string orvNL(std::string_view spanish, std::string_view value) {
    std::string text = orvNL(spanish);
    if (const auto at = text.find("{v}"); at != std::string::npos) text.replace(at, 3, value);
    return text;
}

std::string orvNLText(std::string_view text) {
    if (orvNativeLang() == "es") return std::string(text);
    return orvENText(text);
}

}  // namespace orv::platform

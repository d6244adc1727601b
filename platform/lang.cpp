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
    };
    return table;
}

std::string orvNL(std::string_view spanish) {
    if (orvNativeLang() == "es") return std::string(spanish);
    const auto& t = orvNativeEN();
    auto it = t.find(std::string(spanish));
    return it == t.end() ? std::string(spanish) : it->second;
}

}  // namespace orv::platform

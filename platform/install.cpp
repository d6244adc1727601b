/*
 * Decides what to do when the program starts from removable media, and carries out the
 * installation it offers. decide turns a Situation, whose fields the path, bundle and version
 * checks here can fill, into one Choice. copyBundle puts a whole copy under the home folder before
 * the old one goes to the trash. writeMenuEntry then writes the icon and a desktop entry, quoted
 * by execArgument. loopMountOf and lockHeldElsewhere read the mount table and the instance lock,
 * and the remaining functions build the dialog and log texts through orvNL.
 */
#include "platform/install.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <random>

#include "platform/files.h"
#include "platform/lang.h"
#include "platform/unicode.h"
#include "platform/version.h"

namespace orv::platform::install {

bool onRemovableMedia(const fs::path& realPath) {
    const std::string p = realPath.string();
    // The path must be longer than the prefix, so "/media/" itself does not count;
    // "/mnt/usb/orvane" does, and "/mntx/orvane" does not, since each prefix ends with a slash.
    for (std::string_view prefix : {"/media/", "/run/media/", "/mnt/"})
        if (p.size() > prefix.size() && p.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
}

std::optional<std::string> readBundleVersion(const fs::path& bundleDir) {
    auto text = readFile(bundleDir / "VERSION");
    if (!text) return std::nullopt;
    // Only the first line counts: with no newline, find gives npos and substr takes the whole
    // text. Length is checked after trimming, so trailing blanks do not push a 32-character
    // version over the limit.
    const std::string first = trimWhitespace(text->substr(0, text->find('\n')));
    if (first.empty() || first.size() > 32) return std::nullopt;
    return first;
}

fs::path destinationFor(const fs::path& bundleDir, const fs::path& home) {
    fs::path dir = bundleDir;
    // With a trailing separator the filename is empty: "/media/u/USB/Orvane/" becomes
    // "/media/u/USB/Orvane", which gives home/.local/opt/Orvane.
    if (!dir.has_filename()) dir = dir.parent_path();  // "…/Orvane/" names the same folder
    return home / ".local" / "opt" / dir.filename();
}

bool installedAsNewOrNewer(const std::optional<std::string>& installed, std::string_view current) {
    // No installed version gives false. Otherwise the result is true unless versionEsMayor holds
    // for current over installed.
    return installed && !versionEsMayor(current, *installed);
}

std::optional<fs::path> bundleOf(const fs::path& executable) {
    const fs::path dir = executable.parent_path();
    std::error_code ec;
    // An executable with no parent folder, or a folder without a regular VERSION file, is not a
    // bundle. A failed status check also counts as not a bundle.
    if (dir.empty() || !fs::is_regular_file(dir / "VERSION", ec)) return std::nullopt;
    return dir;
}

Choice decide(const Situation& s) {
    // The order sets precedence. Off removable media, or outside a bundle, the program starts
    // normally even when another copy runs. A running copy is activated before any versions are
    // compared.
    if (!onRemovableMedia(s.executable) || !s.bundle) return Choice::startNormally;
    if (s.otherCopyRunning) return Choice::activateRunning;
    if (installedAsNewOrNewer(s.installed, s.current)) return Choice::openInstalled;
    return Choice::offer;
}

namespace {

std::string randomSuffix() {
    std::random_device rd;
    static const char* digits = "0123456789abcdef";
    std::string s;
    // Eight hex digits keep the temporary folder's name apart from that of another attempt.
    for (int i = 0; i < 8; ++i) s += digits[rd() % 16];
    return s;
}

}  // namespace

Result copyBundle(const fs::path& from, const fs::path& to, const Trasher& trash) {
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    if (ec) return {false, ec.message()};
    // The copy is a hidden sibling of `to`, such as ".Orvane.part-1a2b3c4d", so the final rename
    // stays within one folder.
    const fs::path temp = to.parent_path() / ("." + to.filename().string() + ".part-" + randomSuffix());
    // copy_symlinks copies links as links instead of the files they point to. A failed copy
    // removes whatever part of it was written.
    fs::copy(from, temp, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove_all(temp, ignored);
        return {false, ec.message()};
    }
    // The old copy goes only once the new one is whole, so a failed copy
    // never leaves the user without any.
    if (fs::exists(fs::symlink_status(to, ec))) {
        // symlink_status lets a dangling link at `to` count as present. The trasher's answer alone
        // is not enough: `to` is checked again, and the copy is dropped if anything is still
        // there.
        const TrashResult t = trash(to);
        if (!t.ok || fs::exists(fs::symlink_status(to, ec))) {
            std::error_code ignored;
            fs::remove_all(temp, ignored);
            return {false, t.ok ? "still there after the trash" : t.error};
        }
    }
    // The copy takes the name only after the old `to` is gone.
    fs::rename(temp, to, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove_all(temp, ignored);
        return {false, ec.message()};
    }
    return {true, {}};
}

std::string execArgument(std::string_view arg) {
    // Desktop Entry quoting: reserved characters need the argument in double
    // quotes, inside which ", `, $ and \ take a backslash; "%" is doubled as a
    // field code would otherwise be read.
    static const std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    // An empty argument is quoted so that it still stands as one argument, written as a quoted
    // pair.
    bool quote = arg.empty();
    std::string inner;
    for (char c : arg) {
        if (reserved.find(c) != std::string_view::npos) quote = true;
        if (c == '"' || c == '`' || c == '$' || c == '\\') inner += '\\';
        if (c == '%') inner += '%';
        inner += c;
    }
    // Example: "/media/u/My Disk/orvane" holds a blank, so it is wrapped in double quotes. "50%"
    // needs no quotes and becomes "50%%".
    if (quote) inner = "\"" + inner + "\"";
    // The key file's own string escapes come last.
    std::string out;
    // This pass doubles every backslash, including those added above: a\b becomes "a\\b" in the
    // first pass and "a\\\\b" with its quotes in the file. Newline and tab, which force quotes,
    // become \n and \t.
    for (char c : inner) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else out += c;
    }
    return out;
}

std::string desktopEntryText(const fs::path& executable, std::string_view name) {
    // Icon and StartupWMClass both use kAppId, the same name writeMenuEntry gives the icon file.
    // Only the executable is escaped; the name is written as given.
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" + std::string(name) + "\n"
           "Exec=" + execArgument(executable.string()) + "\n"
           "Icon=" + kAppId + "\n"
           "StartupWMClass=" + kAppId + "\n"
           "Categories=Graphics;Photography;\n"
           "Terminal=false\n";
}

Result writeMenuEntry(const fs::path& dataHome, const fs::path& executable, const fs::path& iconPng) {
    std::error_code ec;
    const fs::path apps = dataHome / "applications";
    const fs::path icons = dataHome / "icons" / "hicolor" / "256x256" / "apps";
    fs::create_directories(apps, ec);
    if (!ec) fs::create_directories(icons, ec);
    if (ec) return {false, ec.message()};
    // A missing or unreadable icon is skipped, and the entry is still written. The icon goes
    // first, so when both writes succeed the entry never exists without its icon.
    if (auto icon = readFile(iconPng)) {
        if (auto w = writeFileAtomic(icons / (std::string(kAppId) + ".png"), *icon); !w) return {false, w.error};
    }
    auto w = writeFileAtomic(apps / (std::string(kAppId) + ".desktop"), desktopEntryText(executable, "Orvane"));
    return {w.ok, w.error};
}

namespace {

// Mount points in mountinfo write blanks, tabs, newlines and backslashes as
// three-digit octal escapes.
std::string unescapeMount(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A backslash is decoded only when three octal digits follow it; otherwise it is kept as
        // it is. Example: "My\040Disk" becomes "My Disk".
        if (s[i] == '\\' && i + 3 < s.size()) {
            const std::string_view oct = s.substr(i + 1, 3);
            if (oct.size() == 3 && oct.find_first_not_of("01234567") == std::string_view::npos) {
                out += static_cast<char>(std::stoi(std::string(oct), nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (pos < line.size()) {
        // Fields split on blanks only, since mountinfo escapes any blank inside a field. Runs of
        // blanks yield no empty fields.
        const std::size_t start = line.find_first_not_of(' ', pos);
        if (start == std::string_view::npos) break;
        const std::size_t end = std::min(line.find(' ', start), line.size());
        out.push_back(line.substr(start, end - start));
        pos = end;
    }
    return out;
}

bool under(const std::string& path, const std::string& mount) {
    // A match must end at a separator: "/media/u" holds "/media/u/x" but not "/media/usb". The
    // root holds every path.
    if (mount == "/") return true;
    return path == mount || (path.size() > mount.size() && path.compare(0, mount.size(), mount) == 0 &&
                             path[mount.size()] == '/');
}

}  // namespace

std::optional<fs::path> loopMountOf(const fs::path& path, std::string_view mountinfo) {
    const std::string p = path.string();
    std::string best, bestSource;
    std::size_t pos = 0;
    while (pos < mountinfo.size()) {
        std::size_t end = mountinfo.find('\n', pos);
        if (end == std::string_view::npos) end = mountinfo.size();
        const auto f = fields(mountinfo.substr(pos, end - pos));
        pos = end + 1;
        // id parent maj:min root mountpoint options [optional…] - fstype source superoptions
        std::size_t dash = 0;
        // Optional fields come after the sixth field and end at the lone "-". The filesystem type
        // follows it, and the source is second after it.
        for (std::size_t i = 6; i < f.size(); ++i)
            if (f[i] == "-") { dash = i; break; }
        // A line without a separator, or without the two fields after it, is skipped. This
        // includes the empty text after a final newline.
        if (f.size() < 5 || dash == 0 || dash + 2 >= f.size()) continue;
        const std::string mount = unescapeMount(f[4]);
        // The longest mount point holding the path wins, and ties go to the later line. Example:
        // given "/" and "/media/u/IMG" from /dev/loop3, the path "/media/u/IMG/Orvane/orvane"
        // gives "/media/u/IMG".
        if (under(p, mount) && mount.size() >= best.size()) {
            best = mount;
            bestSource = unescapeMount(f[dash + 2]);
        }
    }
    // The root mount, or a source such as /dev/sdb1, gives none. rfind at position 0 tests only
    // the prefix.
    if (best.empty() || best == "/" || bestSource.rfind("/dev/loop", 0) != 0) return std::nullopt;
    return fs::path(best);
}

bool lockHeldElsewhere(const fs::path& lockFile) {
    // A lock file that cannot be opened, a missing one included, reads as not held.
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    // flock locks belong to the open file, so a lock taken through another open of the same file
    // also makes this fail, even within this process.
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);  // releases the lock this probe may have taken
    return held;
}

OfferTexts offerTexts(const std::optional<std::string>& installed) {
    OfferTexts t;
    t.message = orvNL("Instala ORV en Aplicaciones");
    t.detail = orvNL("Se está abriendo desde un disco extraíble: si lo desconectas, ORV se cierra y no aparece en tu "
                     "menú de aplicaciones.") +
               "\n\n" + orvNL("La copio a Aplicaciones y la abro desde allí. Después el disco de instalación ya no hace falta.");
    if (installed) {
        std::string v = orvNL("La versión {v} que tienes ahora en Aplicaciones se va a la Papelera.");
        // Each placeholder once, searching on after what was put in: a
        // version text holding "{v}" itself must not be replaced again.
        for (std::size_t at = 0; (at = v.find("{v}", at)) != std::string::npos; at += installed->size())
            v.replace(at, 3, *installed);
        t.detail += "\n\n" + v;
    }
    t.copyButton = orvNL("Copiar a Aplicaciones y abrir");
    t.quitButton = orvNL("Salir");
    return t;
}

FailureTexts failureTexts() {
    return {orvNL("No he podido copiarla"),
            orvNL("No puedo escribir en tu carpeta de programas (~/.local/opt). Cópiala tú: en la ventana que se abre, "
                  "copia la carpeta de Orvane a tu carpeta personal y ábrela desde allí."),
            orvNL("Entendido")};
}

std::string firstLogLine(const fs::path& bundle, std::string_view current, const std::optional<std::string>& installed) {
    // An absent installed version is logged as "ninguna".
    return "UBICACIÓN fuera de Aplicaciones: " + bundle.string() + " · esta " + std::string(current) +
           " · en Aplicaciones " + installed.value_or("ninguna");
}

}  // namespace orv::platform::install

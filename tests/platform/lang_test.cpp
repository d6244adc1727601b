#include "platform/lang.h"

#include <cstdlib>
#include <gtest/gtest.h>

#include "platform/prefs.h"
#include "tests/support/TempHome.h"

using namespace orv::platform;

namespace {
// Sets the language variables for one test and restores them after.
class LanguageEnv {
public:
    explicit LanguageEnv(const char* language) {
        for (const char* v : kVars) {
            const char* old = std::getenv(v);
            saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
            ::unsetenv(v);
        }
        if (language) ::setenv("LANGUAGE", language, 1);
    }
    ~LanguageEnv() {
        for (auto& [v, old] : saved_) {
            if (old) ::setenv(v, old->c_str(), 1);
            else ::unsetenv(v);
        }
    }

private:
    static constexpr const char* kVars[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};
}  // namespace

TEST(Language, IdiomaPara) {
    struct Case { const char* code; const char* want; };
    const Case cases[] = {
        {"es", "es"}, {"ca-ES", "es"}, {"GL_es", "es"}, {"eu", "es"}, {"-es", "es"}, {"ES-mx", "es"},
        {"pt-BR", "en"}, {"zh-Hans-CN", "en"}, {"fr", "en"}, {"", "en"}, {"en_US", "en"}, {"esp", "en"},
    };
    for (const auto& c : cases) EXPECT_EQ(orvIdiomaPara(c.code), c.want) << c.code;
    EXPECT_EQ(orvIdiomaDelSistema({}), "en");
    EXPECT_EQ(orvIdiomaDelSistema({"ca-ES", "en"}), "es");
    EXPECT_EQ(orvIdiomaDelSistema({"pt-BR", "es"}), "en");
}

TEST(Language, SystemListFromEnvironment) {
    {
        LanguageEnv env("ca_ES.UTF-8:en");
        ::setenv("LANG", "fr_FR.UTF-8", 1);
        EXPECT_EQ(preferredLanguages(), (std::vector<std::string>{"ca_ES", "en", "fr_FR"}));
    }
    {
        LanguageEnv env(nullptr);
        ::setenv("LANG", "C.UTF-8", 1);
        EXPECT_TRUE(preferredLanguages().empty());
        EXPECT_EQ(orvIdiomaDelSistema(), "en");
    }
}

TEST(Language, PreferenceThenSystem) {
    orv::test::TempHome home;
    struct Case { std::optional<std::string> pref; const char* system; const char* want; };
    const Case cases[] = {
        {"en", "es_ES", "en"}, {"es", "en_US", "es"},
        {std::nullopt, "ca_ES", "es"}, {"", "ca_ES", "es"}, {"fr", "ca_ES", "es"},
        {"EN", "gl_ES", "es"},   // the preference must be exactly "en"
        {"fr", "pt_BR", "en"}, {"fr", "zh_Hans_CN", "en"}, {std::nullopt, nullptr, "en"},
    };
    for (const auto& c : cases) {
        LanguageEnv env(c.system);
        if (c.pref) Prefs::shared().setString("orv_lang", *c.pref);
        else Prefs::shared().remove("orv_lang");
        EXPECT_EQ(orvNativeLang(), c.want) << (c.pref ? *c.pref : "(none)") << " / " << (c.system ? c.system : "(empty)");
    }
}

TEST(Language, NativeStringTable) {
    orv::test::TempHome home;
    LanguageEnv env("es");
    // The menus, panels and installation offer, then the strip sheet's save
    // panel, the
    // export folder rule, the camera status lines, the rule on originals and
    // the sheet and curtain save panels, the preview's damaged analysis, and
    // the save rule's refusals for the program's folders and for a name and a
    // folder on a disk that does not answer, a path that is not a full one, a
    // damaged roll reference and a roll references file that could not be
    // read, the pictures a camera still owes
    // when it is let go, the shots a quit could not wait for and those a card
    // no longer has; then the second copy's words and button, a lock file no
    // copy can hold and its five reasons, the Lightroom
    // chooser's button and the camera's reasons inside its status lines; and
    // the words of a photo whose disk does not answer, and of the other
    // program's catalog on such a disk; and what a quit waits for from the
    // watched folder, alone and with the camera's, and what of it the quit
    // could not wait for; and a launch's wait for the closing copy's catalog;
    // and a watched file its disk stopped answering for, and a picture an
    // unplugged body still owes.
    EXPECT_EQ(orvNativeEN().size(), 60u + 29u + 1u + 1u + 1u + 5u + 7u + 2u + 2u + 6u + 6u + 1u + 1u + 3u + 2u + 1u + 2u + 3u);
    Prefs::shared().setString("orv_lang", "en");
    for (const auto& [es, en] : orvNativeEN()) EXPECT_EQ(orvNL(es), en);
    EXPECT_EQ(orvNL("Archivo"), "File");
    EXPECT_EQ(orvNL("Orvane se está cerrando…"), "Orvane is closing…");
    EXPECT_EQ(orvNL("Ya hay otra copia abierta con este catálogo"), "Another copy is already open with this catalog");
    EXPECT_EQ(orvNL("Cerrar"), "Close");
    EXPECT_EQ(orvNL("Leer el catálogo"), "Read the catalog");
    EXPECT_EQ(orvNL("Donde estan ahora las fotos"), "Donde estan ahora las fotos");  // no entry stays Spanish
    EXPECT_EQ(orvNL("★★★"), "★★★");
    Prefs::shared().setString("orv_lang", "es");  // takes effect at once
    for (const auto& [es, en] : orvNativeEN()) EXPECT_EQ(orvNL(es), es);
}

// Finished status lines read in English when the interface is English: the
// fixed parts of their key frame them, the camera's own words stay.
TEST(Language, FinishedTextsFollowTheInterfaceLanguage) {
    orv::test::TempHome home;
    LanguageEnv env("es");
    struct Case {
        const char* spanish;
        const char* english;
    };
    const Case cases[] = {
        {"No se detecta ninguna cámara", "No camera detected"},
        {"Conectando con Nikon Z 6…", "Connecting to Nikon Z 6…"},
        {"Conectando con la cámara…", "Connecting to the camera…"},  // the unnamed camera has its own entry
        {"Conectando…", "Connecting…"},
        {"● Conectada a Canon EOS R — dispara", "● Connected to Canon EOS R — shoot"},
        // "● {v} — dispara" of the file line must not take the connection line, nor the reverse.
        {"● DSC_0001.JPG — dispara el siguiente", "● DSC_0001.JPG — shoot the next one"},
        {"Error al descargar: sin espacio", "Download failed: sin espacio"},
        {"Error de conexión con la cámara (0x820c)", "Camera connection error (0x820c)"},
        // Shots owed: at a connect, and after a quit that could not wait for them.
        {"3 fotos que la cámara aceptó no llegaron a descargarse: siguen en la cámara",
         "3 photos the camera took were not downloaded: they are still on the camera"},
        {"2 fotos que la cámara aceptó no se guardaron antes de salir: se descargarán la próxima vez que conectes la "
         "cámara",
         "2 photos the camera took were not saved before quitting: they will be downloaded the next time you connect "
         "the camera"},
        // Shots owed that the card no longer has.
        {"3 fotos que la cámara aceptó no se encontraron en la tarjeta",
         "3 photos the camera took were not found on its card"},
        // No key frames these: they stay as written.
        {"Conectando", "Conectando"},
        {"Error al descargar: ", "Error al descargar: "},
        {"Lista \"A7\"", "Lista \"A7\""},
        {"", ""},
    };
    Prefs::shared().setString("orv_lang", "en");
    for (const auto& c : cases) EXPECT_EQ(orvNLText(c.spanish), c.english) << c.spanish;
    Prefs::shared().setString("orv_lang", "es");
    for (const auto& c : cases) EXPECT_EQ(orvNLText(c.spanish), c.spanish) << c.spanish;
}

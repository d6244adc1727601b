// The feedback panel in the real page, against a server of the test on
// 127.0.0.1: a comment is sent, the version check shows the newer version
// and its notes as text, and "Descargar" opens the accepted address.
#include "tests/gui/PageRun.h"

#include "platform/prefs.h"
#include "tests/support/LoopbackServer.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST_F(PageRun, FeedbackPanelSendsChecksAndOpensTheDownload) {
    // The server answers every request with status 200 and this body; the notes hold <b> markup so
    // the page can be checked to show it as text, not as elements.
    orv::test::LoopbackServer server(
        200, R"({"linux":{"v":"99.0","url":"https://orvane.example/dl","notas":"<b>Mejor</b> revelado","notas_en":"<b>Mejor</b> revelado"}})");
    // Prefs are set before the page starts, so its panel reads the server's address and key.
    auto& prefs = orv::platform::Prefs::shared();
    prefs.setString("orv_feedback_url", server.url());
    prefs.setString("orv_feedback_clave", "AbCdEfGhIjKlMnOpQrStUvWxYz012-_9");
    // The download url in the reply lies under this site.
    prefs.setString("orv_product_site", "https://orvane.example");

    // Each wait treats a reply ending in … as still pending; the second send is waited past both
    // blank-message texts so the earlier answer is not mistaken for the send's.
    const std::string driver = R"JS(
  await page.panelsReady;
  const panel = document.querySelector('#libraryPanels details[data-panel="feedback"] .panel-body');
  const q = (sel) => panel.querySelector(sel);
  const sent = q('[data-role="feedbackReply"]');
  click(q('[data-action="enviarFeedback"]'));
  await until(() => sent.textContent && !sent.textContent.endsWith('…'), 'the blank answer');
  await result('blank=' + sent.textContent);
  q('[data-role="mensaje"]').value = 'Hola desde la ventana';
  q('[data-role="nombre"]').value = ' Ana ';
  click(q('[data-action="enviarFeedback"]'));
  await until(() => sent.textContent && !sent.textContent.endsWith('…') && sent.textContent !== 'Escribe un mensaje'
                    && sent.textContent !== 'Write a message', 'the send');
  await result('sent=' + sent.textContent);

  const out = q('[data-role="versionReply"]');
  click(q('[data-action="comprobarVersion"]'));
  await until(() => out.textContent && !out.textContent.endsWith('…'), 'the version answer');
  const notes = q('[data-role="notas"]');
  await result('version=' + out.textContent);
  await result('notes=' + notes.textContent + ' tags=' + notes.querySelectorAll('b').length);
  const dl = q('[data-action="abrirDescarga"]');
  await result('download=' + (!dl.hidden));
  click(dl);
  await sleep(300);
  await result('done=' + out.textContent);
)JS";
    ASSERT_TRUE(drive(driver, work_, "done")) << log();

    // Either language's wording is accepted.
    EXPECT_TRUE(reported("blank") == "Escribe un mensaje" || reported("blank") == "Write a message") << reported("blank");
    EXPECT_TRUE(reported("sent").rfind("Enviado", 0) == 0 || reported("sent").rfind("Sent", 0) == 0) << reported("sent");
    EXPECT_NE(reported("version").find("99.0"), std::string::npos) << reported("version");
    // The notes line must end with tags=0, six characters, meaning no <b> element was built; the
    // next check finds the markup as literal text.
    EXPECT_EQ(reported("notes").rfind("tags=0"), reported("notes").size() - 6) << reported("notes");
    EXPECT_NE(reported("notes").find("<b>Mejor</b> revelado"), std::string::npos) << reported("notes");
    EXPECT_EQ(reported("download"), "true");

    const auto seen = server.seen();
    // The two requests are the comment and then the version check, in that order.
    ASSERT_EQ(seen.size(), 2u);  // the blank message never left the machine
    EXPECT_NE(seen[0].body.find("Hola desde la ventana"), std::string::npos);
    EXPECT_EQ(seen[1].path, "/version");
    // The browser stand-in records the address it was asked to open.
    const auto end = std::chrono::steady_clock::now() + 30s;
    // The opening happens after the click returns, so the recorded file is polled for up to 30
    // seconds before the final check.
    while (readFile(opened_).find("https://orvane.example/dl") == std::string::npos && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(100ms);
    EXPECT_NE(readFile(opened_).find("https://orvane.example/dl"), std::string::npos);
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace

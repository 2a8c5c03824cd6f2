/*
 * Supplies an opener that starts a given program detached, with the address as its argument and
 * every standard stream on the null device.
 */
#include "platform/BrowserOpener.hpp"

#include <QProcess>

#include <utility>

namespace quillvane::app::platform {

namespace {
class ProgramBrowserOpener final : public BrowserOpener {
 public:
  explicit ProgramBrowserOpener(QString program) : m_program(std::move(program)) {}

  bool open(const QUrl& url) override {
    // An empty program, as findExecutable gives when nothing is found, reports failure without
    // starting anything.
    if (m_program.isEmpty()) return false;
    QProcess opener;
    opener.setProgram(m_program);
    // The encoded form is ASCII, so Latin-1 decoding keeps it unchanged.
    opener.setArguments({QString::fromLatin1(url.toEncoded())});
    opener.setStandardInputFile(QProcess::nullDevice());
    opener.setStandardOutputFile(QProcess::nullDevice());
    opener.setStandardErrorFile(QProcess::nullDevice());
    return opener.startDetached();
  }

 private:
  QString m_program;
};
}  // namespace

std::shared_ptr<BrowserOpener> programBrowserOpener(const QString& program) {
  return std::make_shared<ProgramBrowserOpener>(program);
}

}  // namespace quillvane::app::platform

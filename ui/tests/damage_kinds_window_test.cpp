// The window's completion message for real files under each kind of damage
// and healthy, made at test time (lame, ImageMagick), and for every bound a
// walk of the format can fall back on: the job as the window runs it, and
// the text it shows.
#include <atomic>
#include <memory>
#include <string>

#include <QtTest>

#include "completion_message.h"
#include "repair_worker.h"
#include "repair/files/output_path.h"
#include "repair/files/posix_file_api.h"
#include "repair/restoration/restorer.h"
#include "repair/testing/damage_fixtures.h"
#include "repair/testing/memory_file_api.h"
#include "repair/testing/scratch_folder.h"

namespace {

using namespace quelvara::testing::damage;
using quelvara::testing::pictures::ReadBytes;
using quelvara::testing::pictures::WriteBytes;

const QString kDone = QStringLiteral(u"Reparació acabada!");

// Runs the window's job on `path` with `registry`.
RepairOutcome RunJob(quelvara::FileApi& files, const std::string& path,
                     const quelvara::RestorerRegistry& registry = quelvara::Restorers()) {
  const std::shared_ptr<quelvara::RepairState> state = quelvara::NewRepairState();
  std::atomic<bool> cancelled = false;
  JobProgress progress([](int) {});
  return RunRepairJob(*state, files, path, cancelled, progress, registry);
}

// Recognises "MAGC"; its restoration sets what the test says and gives the
// plain repair, as a restorer that fell back does.
class FallingBackRestorer : public quelvara::Restorer {
 public:
  FallingBackRestorer(quelvara::FallbackCause cause, bool weakened)
      : cause_(cause), weakened_(weakened) {}
  std::string_view name() const override { return "fake"; }
  bool Recognises(std::span<const std::uint8_t> head, std::int64_t) const override {
    return head.size() >= 4 && head[0] == 'M' && head[1] == 'A' && head[2] == 'G' &&
           head[3] == 'C';
  }
  std::vector<std::uint8_t> Restore(const std::vector<std::uint8_t>& in,
                                    quelvara::RestorationSummary* s) const override {
    *s = {};
    s->format = "fake";
    s->recognised = true;
    s->fellBack = cause_ != quelvara::FallbackCause::kNone;
    s->fallbackCause = cause_;
    s->checksWeakened = weakened_;
    if (!s->fellBack) {
      // Walked with fewer checks: the copy is the input as it is.
      s->damage = quelvara::DamageKind::kUnknown;
      return in;
    }
    return TakeCrsOut(in);
  }
  std::string DescribeCheck(const quelvara::RestorationSummary&) const override { return ""; }
  std::string DescribeRestoration(const quelvara::RestorationSummary&) const override {
    return "";
  }
  std::string OptionHelp() const override { return ""; }

 private:
  quelvara::FallbackCause cause_;
  bool weakened_;
};

}  // namespace

class DamageKindsWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void realFilesGetTheLineForTheirKind();
  void everyFallbackGivesItsLine();
};

void DamageKindsWindowTest::realFilesGetTheLineForTheirKind() {
  quelvara::testing::ScratchFolder folder("quelvara-window-kinds");
  const fs::path& dir = folder.path();
  const Bytes mp3 = LameMp3(dir, "5", {"-b", "192", "--id3v2-only", "--tt", "one\r\ntwo"});
  const Bytes png =
      ConvertPicture(dir, {"-seed", "3", "-size", "200x200", "xc:", "+noise", "Random"}, "png");
  Bytes bare;
  for (const char* seconds : {"1", "0.5", "0.7", "0.9"}) {
    bare = LameMp3(dir, seconds, {"-b", "128"});
    if (CountCrLf(bare) == 0) break;
  }
  QVERIFY(CountCrLf(mp3) > 0 && CountCrLf(png) > 0);
  QCOMPARE(CountCrLf(bare), std::size_t{0});
  const struct {
    const char* name;
    Bytes input;
    Bytes copy;
    QString line;
  } cases[] = {
      {"sense-cr.mp3", TakeCrsOut(mp3), mp3,
       QStringLiteral(u"Se n'havia tret un CR genuí: a sense-cr-fix.mp3 s'hi ha tornat 1 CR.")},
      {"sense-cr.png", TakeCrsOut(png), png,
       QStringLiteral(u"Se n'havien tret CR genuïns: a sense-cr-fix.png s'hi han tornat %1 CR.")
           .arg(CountCrLf(png))},
      {"sa.mp3", mp3, mp3,
       QStringLiteral(u"L'arxiu no semblava malmès: sa-fix.mp3 és igual que l'original.")},
      {"sa.png", png, png,
       QStringLiteral(u"L'arxiu no semblava malmès: sa-fix.png és igual que l'original.")},
      {"net.mp3", bare, bare,
       QStringLiteral(u"L'arxiu no semblava malmès: net-fix.mp3 és igual que l'original.")},
  };
  for (const auto& c : cases) {
    const fs::path path = dir / c.name;
    WriteBytes(path, c.input);
    const RepairOutcome outcome = RunJob(quelvara::SystemFiles(), path.string());
    QVERIFY2(outcome.result.ok, c.name);
    QVERIFY2(ReadBytes(quelvara::MakeOutputPath(path.string())) == c.copy, c.name);
    QCOMPARE(CompletionMessage(outcome), kDone + u'\n' + c.line);
  }
}

void DamageKindsWindowTest::everyFallbackGivesItsLine() {
  // Damaged (every LF with a CR, no CR CR LF), and healthy (a bare LF).
  const Bytes damaged = {'M', 'A', 'G', 'C', 'a', '\r', '\n', 'b', '\r', '\n', 'c'};
  const Bytes healthy = {'M', 'A', 'G', 'C', 'a', '\r', '\n', 'b', '\n', 'c'};
  using quelvara::FallbackCause;
  const struct {
    FallbackCause cause;
    bool weakened;
    const Bytes& input;
    QString line;
  } cases[] = {
      {FallbackCause::kWorkBudget, false, damaged,
       QStringLiteral(u"Reparar-lo seguint-ne el format demanava més feina de la que es permet: a "
                      u"tema-fix.mp3 se li han tret 2 CR que potser eren de l'original.")},
      {FallbackCause::kOutOfMemory, false, damaged,
       QStringLiteral(u"No hi havia prou memòria per reparar-lo seguint-ne el format: a "
                      u"tema-fix.mp3 se li han tret 2 CR que potser eren de l'original.")},
      {FallbackCause::kTooLarge, false, damaged,
       QStringLiteral(u"L'arxiu és massa gran per reparar-lo seguint-ne el format: a "
                      u"tema-fix.mp3 se li han tret 2 CR que potser eren de l'original.")},
      {FallbackCause::kWorkBudget, false, healthy,
       QStringLiteral(u"L'arxiu no semblava malmès: tema-fix.mp3 és igual que l'original.\n"
                      u"Seguir-ne el format demanava més feina de la que es permet, i no s'ha "
                      u"pogut comprovar si se n'havien tret CR genuïns.")},
      {FallbackCause::kNone, true, healthy,
       QStringLiteral(u"L'arxiu no semblava malmès: tema-fix.mp3 és igual que l'original.\n"
                      u"No s'ha pogut carregar el descodificador: tema-fix.mp3 s'ha reparat amb "
                      u"menys comprovacions, i n'hi ha menys parts segures.")},
  };
  for (const auto& c : cases) {
    FallingBackRestorer restorer(c.cause, c.weakened);
    const quelvara::RestorerRegistry registry({&restorer});
    quelvara::testing::MemoryFileApi files;
    files.files["/m/tema.mp3"] = c.input;
    const RepairOutcome outcome = RunJob(files, "/m/tema.mp3", registry);
    QVERIFY(outcome.result.ok);
    QCOMPARE(CompletionMessage(outcome), kDone + u'\n' + c.line);
  }
}

QTEST_MAIN(DamageKindsWindowTest)
#include "damage_kinds_window_test.moc"

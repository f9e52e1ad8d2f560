// The window's completion message for real files under each kind of damage
// and healthy, made at test time (lame, ImageMagick, zip, gzip, flac,
// oggenc), and for every bound a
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

// The tests expect a message to be this text, a newline and the case's line, compared as a whole,
// so an extra or missing line in the message also fails.
const QString kDone = QStringLiteral(u"Reparació acabada!");

// The line for a copy `copy` that got `crs` CRs back.
QString PutBackLine(const char* copy, std::size_t crs) {
  // The singular sentence has the number written in it and takes the copy's name alone. The plural
  // one takes two values, and since each arg() fills the lowest place marker left, the name must
  // come before the count.
  if (crs == 1) {
    return QStringLiteral(u"Se n'havia tret un CR genuí: a %1 s'hi ha tornat 1 CR.").arg(copy);
  }
  return QStringLiteral(u"Se n'havien tret CR genuïns: a %1 s'hi han tornat %2 CR.")
      .arg(copy)
      .arg(crs);
}

QString HealthyLine(const char* copy) {
  return QStringLiteral(u"L'arxiu no semblava malmès: %1 és igual que l'original.").arg(copy);
}

// Runs the window's job on `path` with `registry`.
RepairOutcome RunJob(quelvara::FileApi& files, const std::string& path,
                     const quelvara::RestorerRegistry& registry = quelvara::Restorers()) {
  // The state stays owned by this function until the job returns, since the job gets it by
  // reference. The job runs on the calling thread, and nothing sets `cancelled`, so it goes on to
  // its end.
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
  // The length is tested first, so that a head shorter than four bytes is refused without reading
  // past its end. The file's extension plays no part.
  bool Recognises(std::span<const std::uint8_t> head, std::int64_t) const override {
    return head.size() >= 4 && head[0] == 'M' && head[1] == 'A' && head[2] == 'G' &&
           head[3] == 'C';
  }
  // The summary is cleared before it is filled, so nothing from the caller is left in it. The
  // cause given to the constructor decides the way out: kNone returns the input, and another cause
  // returns the bytes with their CRs taken out.
  std::vector<std::uint8_t> Restore(const std::vector<std::uint8_t>& in,
                                    quelvara::RestorationSummary* s) const override {
    *s = {};
    s->format = "fake";
    s->recognised = true;
    // Derived from the cause, so that the flag and the cause in the summary can't contradict each
    // other.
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

// Makes files with and without CR LF pairs, runs the job on each through the real file system, and
// checks both the bytes of the copy and the text for it. A damaged input is a made file with its
// CRs taken out, so the made file itself is the expected copy.
void DamageKindsWindowTest::realFilesGetTheLineForTheirKind() {
  quelvara::testing::ScratchFolder folder("quelvara-window-kinds");
  const fs::path& dir = folder.path();
  // The title holds a CR LF. The sense-cr.mp3 case below has "1 CR" written in its expected line,
  // so this file must hold exactly one pair.
  const Bytes mp3 = LameMp3(dir, "5", {"-b", "192", "--id3v2-only", "--tt", "one\r\ntwo"});
  const Bytes png =
      ConvertPicture(dir, {"-seed", "3", "-size", "200x200", "xc:", "+noise", "Random"}, "png");
  Bytes bare;
  // Encoded audio can hold a CR LF by chance, so several lengths are tried until one has none. If
  // none will do, the last attempt stays in `bare` and the check on its count below fails.
  for (const char* seconds : {"1", "0.5", "0.7", "0.9"}) {
    bare = LameMp3(dir, seconds, {"-b", "128"});
    if (CountCrLf(bare) == 0) break;
  }
  const Bytes zip = ZipStoredAndDeflated(dir, "una\r\ndues\r\ntres\n");
  const Bytes gz = GzipOfNoise(dir, 10000, 1, 3);
  const Bytes flac = FlacOfNoise(dir, "2");
  const Bytes ogg = VorbisOfNoise(dir, "2", {"COMMENT=primera\r\nsegona"});
  const Bytes bareZip = ZipStoredAndDeflated(dir, "una\ndues\n");
  const Bytes bareGz = GzipOfNoise(dir, 10000, 0, 0);
  Bytes bareFlac, bareOgg;
  // The same search as for the mp3, here over the volume of the noise, and over its length for the
  // Ogg file.
  for (const char* volume : {"0.4", "0.3", "0.2", "0.1"}) {
    bareFlac = FlacOfNoise(dir, "0.3", volume);
    if (CountCrLf(bareFlac) == 0) break;
  }
  for (const char* seconds : {"1", "0.5", "0.7", "0.9"}) {
    bareOgg = VorbisOfNoise(dir, seconds, {});
    if (CountCrLf(bareOgg) == 0) break;
  }
  // Without a pair in them, taking the CRs out would change nothing, and the damaged cases would
  // be healthy ones under another name.
  QVERIFY(CountCrLf(mp3) > 0 && CountCrLf(png) > 0);
  QCOMPARE(CountCrLf(bare), std::size_t{0});
  for (const Bytes* b : {&zip, &gz, &flac, &ogg}) QVERIFY(b->size() > 200 && CountCrLf(*b) > 0);
  const std::initializer_list<const Bytes*> bareFiles = {&bareZip, &bareGz, &bareFlac, &bareOgg};
  for (const Bytes* b : bareFiles) {
    // The size check keeps an empty or stunted file from passing as one without pairs.
    QVERIFY(b->size() > 200);
    QCOMPARE(CountCrLf(*b), std::size_t{0});
  }
  // The names tell three groups apart: "sense-cr" inputs lost their CRs and must get them back,
  // "sa" inputs are whole and hold pairs, and "net" inputs are whole and hold none. In the last
  // two the copy must equal the input.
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
      {"sense-cr.zip", TakeCrsOut(zip), zip, PutBackLine("sense-cr-fix.zip", CountCrLf(zip))},
      {"sense-cr.gz", TakeCrsOut(gz), gz, PutBackLine("sense-cr-fix.gz", CountCrLf(gz))},
      {"sense-cr.flac", TakeCrsOut(flac), flac, PutBackLine("sense-cr-fix.flac", CountCrLf(flac))},
      {"sense-cr.ogg", TakeCrsOut(ogg), ogg, PutBackLine("sense-cr-fix.ogg", CountCrLf(ogg))},
      {"sa.zip", zip, zip, HealthyLine("sa-fix.zip")},
      {"sa.gz", gz, gz, HealthyLine("sa-fix.gz")},
      {"sa.flac", flac, flac, HealthyLine("sa-fix.flac")},
      {"sa.ogg", ogg, ogg, HealthyLine("sa-fix.ogg")},
      {"net.zip", bareZip, bareZip, HealthyLine("net-fix.zip")},
      {"net.gz", bareGz, bareGz, HealthyLine("net-fix.gz")},
      {"net.flac", bareFlac, bareFlac, HealthyLine("net-fix.flac")},
      {"net.ogg", bareOgg, bareOgg, HealthyLine("net-fix.ogg")},
  };
  for (const auto& c : cases) {
    const fs::path path = dir / c.name;
    WriteBytes(path, c.input);
    const RepairOutcome outcome = RunJob(quelvara::SystemFiles(), path.string());
    // Checked before the copy is read, as a failed job may have left none. The case's name is
    // printed on failure, since all the cases share one test function.
    QVERIFY2(outcome.result.ok, c.name);
    QVERIFY2(ReadBytes(quelvara::MakeOutputPath(path.string())) == c.copy, c.name);
    QCOMPARE(CompletionMessage(outcome), kDone + u'\n' + c.line);
  }
}

void DamageKindsWindowTest::everyFallbackGivesItsLine() {
  // Damaged (every LF with a CR, no CR CR LF), and healthy (a bare LF).
  const Bytes damaged = {'M', 'A', 'G', 'C', 'a', '\r', '\n', 'b', '\r', '\n', 'c'};
  // Five LFs' worth of cases rest on these two inputs: `damaged` has two LFs, both after a CR,
  // hence the "2 CR" in the expected lines, while the bare LF here is enough for the file to count
  // as undamaged.
  const Bytes healthy = {'M', 'A', 'G', 'C', 'a', '\r', '\n', 'b', '\n', 'c'};
  using quelvara::FallbackCause;
  // `input` is a reference to one of the two arrays above, which must outlive the table. The
  // healthy cases expect two lines after the heading: that the copy is the same, and what could
  // not be checked.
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
    // The registry is given the restorer's address, so the restorer is declared first and
    // destroyed after it. Each case also gets a fresh file system, with no copy left from the case
    // before.
    FallingBackRestorer restorer(c.cause, c.weakened);
    const quelvara::RestorerRegistry registry({&restorer});
    quelvara::testing::MemoryFileApi files;
    files.files["/m/tema.mp3"] = c.input;
    const RepairOutcome outcome = RunJob(files, "/m/tema.mp3", registry);
    QVERIFY(outcome.result.ok);
    QCOMPARE(CompletionMessage(outcome), kDone + u'\n' + c.line);
  }
}

// Supplies main(), which runs the private slots in the order they are declared. The moc output is
// included after it because the class is defined in this source file and not in a header.
QTEST_MAIN(DamageKindsWindowTest)
#include "damage_kinds_window_test.moc"

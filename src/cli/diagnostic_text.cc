/*
 * Turns the data of diagnostics, open results and query reports into Hungarian sentences, returned
 * as strings; nothing here writes to the console or keeps state. The helpers in the unnamed
 * namespace build fragments (a table, a join, a separator, a list of names) that the public
 * functions put together. Most public texts are bare, without a prefix or newline, because the
 * driver passes them through diagnosticLine, which adds both. usageText and helpText end their own
 * lines, as they are told before a file is opened. Which fields of a Diagnostic are read, and what
 * they mean, depends on its slip or fault.
 */
#include "cli/diagnostic_text.h"

#include <algorithm>
#include <array>
#include <string>

#include "port/file.h"

namespace reljoiner {
namespace {

std::string number(std::uint64_t n) { return std::to_string(n); }

// "a(z) T tabla", a table as the notes name it.
std::string tableText(std::string_view table) { return "a(z) " + shown(table) + " tabla"; }

// "a(z) J. illesztes", a join as the notes name it.
std::string joinText(std::size_t join) { return "a(z) " + number(join) + ". illesztes"; }

// A separator as a note names it.
std::string separatorText(std::string_view separator) {
  // A tab is named in words, since between quotes it would look like blank space.
  if (separator == "\t") return "tabulator";
  std::string text = "\"";
  text.append(separator).append("\"");
  return text;
}

// What the slips of each kind are called where only their count is told.
constexpr std::array<std::string_view, static_cast<std::size_t>(Slip::kCount)> kSlipNames = {
    "rovid sor",
    "hosszu sor",
    "fejlecnek latszo sor",
    "eltero tablanev",
    "kimaradt resz",
    "ismetlodo oszlopnev",
    "Descartes-szorzat",
    "parositas nelkuli illesztes",
    "hianyzo nyito zarojel",
    "mas elvalasztojel",
    "idezojeles cella",
    "hasonlo oszlopnev",
    "UTF-16 kodolas",
    "sokszorozo illesztes",
};

// A row's items against its columns, and why where the row shows it.
std::string rowText(const Diagnostic& d) {
  // The item count is right here, so a sentence about missing or extra items would be false; only
  // the quotes are worth telling.
  if (d.slip == Slip::kQuotedCell && d.count == d.of) {
    return tableText(d.table) +
           " egy soraban idezojeles cella van; az idezojel a cella resze (ez nem CSV: "
           "\"x\" nem egyezik x-szel)";
  }
  std::string text = tableText(d.table) + " egy soraban " + number(d.count) + " elem van " +
                     number(d.of) + " oszlop helyett";
  if (d.slip == Slip::kSeparator) {
    const std::string separator = separatorText(d.separator);
    text += ", es " + separator + " van benne: az elemeket vesszo valasztja el, nem " + separator;
  } else if (d.slip == Slip::kQuotedCell) {
    text +=
        ", mert idezojeles cellajat a benne levo vesszo is kettevagja (ez nem CSV: az idezojel "
        "nem vedi a vesszot)";
  }
  // The tail follows the direction of the mismatch: 2 items for 3 columns says that the missing
  // cells are empty, 4 items for 3 that the rest is dropped.
  text += d.count < d.of ? "; a hianyzo cellak uresek" : "; a tobbi elem elmarad";
  return text;
}

// Names as a warning lists them: quoted, then how many more.
std::string namesText(const std::vector<std::string>& names, std::uint64_t more) {
  std::string text;
  // The comma goes before each name but the first, so one name stands without any. Two names and
  // `more` of 3 give both names, then " es meg 3".
  for (std::size_t k = 0; k < names.size(); ++k) text += (k == 0 ? "" : ", ") + quoted(names[k]);
  if (more != 0) text += " es meg " + number(more);
  return text;
}

// How two names are alike, as a near-names warning says it.
std::string nearText(NearNames near) {
  switch (near) {
    case NearNames::kInvisible:
      return "csak lathatatlan vagy felesleges jelben (\\r, bajtsorrend-jel, \")\"), kis- es "
             "nagybetuben, szokozben vagy \"_-.\" jelben ter el";
    case NearNames::kOneEdit:
      return "csak egy betuben ter el (egy betu tobb, kevesebb, mas, vagy ket betu felcserelve)";
    // Leaves the switch for the return below it, so the function returns a text for any value.
    case NearNames::kCaseOrSeparators:
      break;
  }
  return "csak kis- es nagybetuben, szokozben vagy \"_-.\" jelben ter el";
}

}  // namespace

std::string diagnosticLine(std::string_view file, std::size_t line, std::string_view text) {
  std::string out = "reljoiner: ";
  // Only the file name is made printable here; `text` is appended as it is, so names from the
  // input have to be made showable by whoever builds it.
  out.append(printable(file));
  if (line != 0) out.append(":").append(number(line));
  // The newline ends each line here, so the driver can join two results into one detail and still
  // get two lines.
  out.append(": ").append(text).append("\n");
  return out;
}

std::string warningText(const Diagnostic& d) {
  switch (d.slip) {
    case Slip::kShortRow:
    case Slip::kLongRow:
    case Slip::kQuotedCell:
      return rowText(d);
    case Slip::kSeparator: {
      // A nonzero count means a data row split wrongly, which rowText words. Zero stands for a
      // header without a comma, and then names[0] has to hold the table's only column.
      if (d.count != 0) return rowText(d);
      const std::string separator = separatorText(d.separator);
      return tableText(d.table) + " fejleceben nincs vesszo, de van " + separator +
             ": az oszlopneveket es a cellakat vesszo valasztja el, nem " + separator +
             "; a tabla egyetlen oszlopa " + quoted(d.names[0]);
    }
    case Slip::kHeaderLikeRow:
      return tableText(d.table) + " " + quoted(d.names[0]) +
             " sora tablafejlecnek latszik; hianyzik elotte az ures sor?";
    case Slip::kNameMismatch:
      // `join` serves as a position here: the same number counts the name in the query and the
      // table in the file. names[0] is the query's name, `table` the one found.
      return "a lekerdezes " + number(d.join) + ". neve " + quoted(d.names[0]) + ", de a(z) " +
             number(d.join) + ". tabla neve " + quoted(d.table) +
             "; a tablak a fajlbeli sorrendjukben szamitanak";
    case Slip::kUnreadSections:
      return "a lekerdezes " + number(d.count) + " tablat olvas be; az itt kezdodo resz kimarad";
    case Slip::kRepeatedColumn:
      return tableText(d.table) + " " + quoted(d.names[0]) + " oszlopneve tobbszor szerepel";
    case Slip::kCrossProduct:
      // The product is not computed here: `count` is printed as the diagnostic carries it, beside
      // the two row counts.
      return joinText(d.join) + "nek nincs kozos oszlopa: Descartes-szorzat, " +
             number(d.leftRows) + " x " + number(d.rightRows) + " = " + number(d.count) +
             " sor (bal oldal: " + namesText(d.names, d.more) +
             "; jobb oldal: " + namesText(d.otherNames, d.otherMore) + ")";
    case Slip::kNoPairs: {
      const std::string names = namesText(d.names, d.more);
      return joinText(d.join) + " (kozos oszlop: " + names +
             ") egy sort sem parosit; a bal oldal " + number(d.leftRows) +
             " sora kozul egy sem egyezik a jobb oldal " + number(d.rightRows) +
             " soranak egyikevel sem";
    }
    case Slip::kMissingOpen:
      return "a lekerdezes fejleceben a \")\" elott nincs \"(\"; a program az elso \"(\" jelet, "
             "a(z) " +
             number(d.lines.empty() ? 0 : d.lines[0]) + ". sorit vette a fejlec kezdetenek";
    case Slip::kNearNames:
      // names[0] belongs to `table` and names[1] to `otherTable`, so both entries must be present,
      // in that order.
      return joinText(d.join) + "nek nincs kozos oszlopa, de " + tableText(d.table) + " " +
             quoted(d.names[0]) + " es " + tableText(d.otherTable) + " " + quoted(d.names[1]) +
             " oszlopa " + nearText(d.near) + ", igy az illesztesbol Descartes-szorzat lett";
    case Slip::kManyMatches:
      // For this slip `of` is the number of distinct keys on the right side and `count` the
      // expected number of rows, told as approximate.
      return joinText(d.join) + " megsokszorozza a sorokat: a jobb oldal " + number(d.rightRows) +
             " soranak csak " + number(d.of) + " kulonbozo kulcsa van, igy kb. " + number(d.count) +
             " sor varhato (a bal oldal " + number(d.leftRows) + " sorabol)";
    case Slip::kUtf16:
      return "a fajl UTF-16 kodolasu; a program 8 bites szoveget (peldaul UTF-8-at) var: mentse "
             "el a fajlt UTF-8 kodolassal";
    case Slip::kCount:
      break;
  }
  return {};
}

std::string unshownText(Slip kind, std::size_t more) {
  // The kind is the index, so kSlipNames must keep the order of Slip's enumerators, and kCount
  // itself is out of range. A name left out at the end of the list would still compile and show as
  // empty text.
  return "meg " + number(more) + " " + std::string(kSlipNames[static_cast<std::size_t>(kind)]);
}

std::string faultText(const Diagnostic& d) {
  switch (d.fault) {
    case Fault::kNoOpen:
      return "a lekerdezes fejleceben nincs \"(\"";
    case Fault::kNoClose:
      return "a lekerdezes fejleceben nincs \")\"";
    case Fault::kEndedEarly: {
      // `of` is how many tables the query names, `count` how many came before the end of the file.
      std::string text = "a lekerdezes " + number(d.of) + " tablat nevez meg, de a fajl " +
                         number(d.count) + " tabla utan veget ert";
      if (!d.lines.empty()) {
        text += " (a tablak fejlece: ";
        for (std::size_t k = 0; k < d.lines.size(); ++k) {
          text += (k == 0 ? "" : ", ") + number(d.lines[k]) + ".";
        }
        text += " sor";
        if (d.more != 0) text += ", es meg " + number(d.more) + " tabla";
        text += ")";
      }
      return text;
    }
    case Fault::kNone:
      break;
  }
  return {};
}

std::string usageText(std::size_t arguments) {
  return "reljoiner: ket argumentum kell, a bemeneti es a kimeneti fajl neve; " +
         number(arguments) + " erkezett\n";
}

std::string helpText() {
  return std::string("reljoiner ") + RELJOINER_VERSION +
         "; a hasznalat leirasa: man reljoiner (Windowson a zip README.txt fajlja)\n";
}

std::string emptiedText(std::uint64_t bytes) {
  return "megjegyzes: a kimeneti fajlban " + number(bytes) +
         " bajt volt, a program kiuritette; a bemenet az elso, a kimenet a masodik argumentum";
}

std::string openReasonText(const OpenedFiles& files) {
  switch (files.reason) {
    case OpenReason::kDirectory:
      return "ez egy mappa, nem fajl";
    case OpenReason::kSameFile:
      return "ez maga a bemeneti fajl (mas neven); nem irhato felul";
    case OpenReason::kSystem:
      break;
  }
  // An error code of 0 means that there is no system reason to quote, so a general sentence takes
  // its place.
  return files.error != 0 ? port::errorText(files.error) : "nem nyithato meg";
}

std::string inputFailedText(bool changed) {
  return changed ? "a fajl megvaltozott, mikozben a program olvasta"
                 : "a fajl olvasasa nem sikerult";
}

std::string writeFailedText(int error) {
  return error != 0 ? port::errorText(error) : "az iras nem sikerult";
}

std::string memoryText(const QueryReport& report) {
  // While the input is being read, the text leaves out the join and row numbers of the report.
  if (report.step == QueryReport::Step::kReading) {
    return "elfogyott a memoria a bemenet olvasasa kozben";
  }
  return "elfogyott a memoria " + joinText(report.join) + " kozben (" + number(report.joins) +
         " illesztesbol; a bal oldalon " + number(report.leftRows) + " sor, a jobb oldalon " +
         number(report.rightRows) + " sor)";
}

std::string inMemoryFolderText(std::string_view folder) {
  return "megjegyzes: a(z) " + quoted(folder, 200) +
         " mappa a memoriaban van, igy a kimenet is a memoriat foglalja, es ideiglenes fajl sem "
         "keszulhet benne";
}

std::string spillText(const QueryReport& report) {
  // A nonzero spillSteps is the number of the join from which they are made one at a time, and it
  // takes precedence: spilledJoin and spillPartitions are read only when it is 0.
  if (report.spillSteps != 0) {
    return "megjegyzes: az illesztesek nem fernek a memoriaba, ezert " +
           joinText(report.spillSteps) +
           "tol egyenkent keszulnek, reszeredmenyeik ideiglenes fajlokban a(z) " +
           quoted(report.spillFolder, 200) + " mappaban";
  }
  return "megjegyzes: " + joinText(report.spilledJoin) +
         " nem fer a memoriaba, ezert ideiglenes fajlokon at keszul (" +
         number(report.spillPartitions) + " reszre bontva) a(z) " +
         quoted(report.spillFolder, 200) + " mappaban";
}

std::string spillProgressText(const QueryReport& report, const SpillProgress& progress) {
  // Indexed by the step's numeric value, so the order must match SpillProgress::Step.
  static constexpr std::array<std::string_view, 3> kSteps = {"szetosztas", "illesztes",
                                                             "osszefesules"};
  const auto step = static_cast<std::size_t>(progress.step);
  // A total of 0 counts as complete, which also avoids dividing by zero, and the cap holds the
  // figure at 100 if `done` passes `total`. Multiplying first keeps the fraction: 1 of 3 gives 33,
  // where dividing first would give 0. The product fits 64 bits while `done` is below about
  // 1.8e17.
  const std::uint64_t percent =
      progress.total == 0 ? 100
                          : std::min<std::uint64_t>(100, progress.done * 100 / progress.total);
  const std::string of =
      report.joins > 1 ? " (" + number(report.joins) + " illesztesbol)" : std::string();
  // No newline at the end, because the console shows each progress line in place of the last. A
  // step past the table is shown under its last name instead of reading beyond the array.
  return "reljoiner: " + joinText(report.spilledJoin) + of +
         " ideiglenes fajlokon at: " + std::string(kSteps[std::min(step, kSteps.size() - 1)]) +
         " " + number(percent) + "%";
}

std::string spillFailedText(int error) {
  return "az ideiglenes fajl irasa nem sikerult: " + writeFailedText(error);
}

}  // namespace reljoiner

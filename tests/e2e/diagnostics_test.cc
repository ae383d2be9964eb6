// Runs the built program on inputs with one slip each and compares what it
// writes to standard error, byte for byte, file and line included; its
// standard output, output file and exit status are those of a run without
// diagnostics. The same table runs on Linux and, under Wine, on Windows.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/test_files.h"

namespace reljoiner {
namespace {

using testing_util::platformText;
using testing_util::readFile;
using testing_util::replaced;
using testing_util::runReljoiner;
using testing_util::TempDir;
using testing_util::writeFile;

// Follows the echo on standard output when a run ends with status 3. It holds a plain "\n", so it
// goes through platformText together with the echo before it is compared.
const std::string kMalformed = "Az inputfajl formatuma hibas!\n";

// Appends the row's number straight to `row`, so the caller decides whether it finishes a cell or
// forms one: rows(2, "a") is "a0\na1\n", while rows(2, "x,") is "x,0\nx,1\n", two cells a row. No
// two rows are alike, which lets the tables built from "x," and "c," pair one to one on their
// second column B, so that the left side of the second join still has 200 rows.
std::string rows(int n, const std::string& row) {
  std::string text;
  for (int i = 0; i < n; ++i) text += row + std::to_string(i) + "\n";
  return text;
}

// n rows "k(i % keys),vI": rows that share `keys` keys.
std::string keyedRows(int n, int keys) {
  std::string text;
  // The key repeats after `keys` rows while the second cell differs in each. keyedRows(200, 4)
  // puts 50 rows on each of k0 to k3, so two such tables join into 4 * 50 * 50 = 10000 rows, and
  // that is told. keyedRows(2000, 200) has 10 rows per key and joins into 200 * 10 * 10 = 20000
  // rows, which is more in number but only ten times one side's 2000, and that case expects
  // silence.
  for (int i = 0; i < n; ++i)
    text += "k" + std::to_string(i % keys) + ",v" + std::to_string(i) + "\n";
  return text;
}

// One run of the program: the bytes of its input file and what must come out of it. The fields are
// filled by position in the table below, so a new field or another order means changing every
// entry.
struct Case {
  const char* what;
  // Bytes as they go into the file. The UTF-16 inputs are built with an explicit length (16 and 14
  // bytes) because a plain literal would end at its first "\0". The byte-order mark stands in a
  // literal of its own: a hex escape takes every hex digit after it, so the "c" of "customer_id"
  // would otherwise be read as part of "\xBF".
  std::string input;
  // The table uses two values: 0 where the run goes on in spite of the slip, and 3 where the input
  // cannot be read as a query with all its tables. A warning alone does not change the status.
  int status;
  // Starts with "\n", the empty line between the echo and the result. It also shows what the slip
  // did to the data: the row "1,2" under three columns comes out as "1,2,", and under one column
  // as "1". Left empty, it means that what follows the echo is not compared, as in the cases with
  // large results and those that end with status 3.
  std::string block;  // what follows the echo in the output file
  std::string err;    // standard error, the input's path written IN
};

// Each case gets its own folder and its own process, so no state passes from one to the next. Four
// things are checked: the exit status, standard output, the output file and standard error.
// Whatever the slip, the input must be echoed unchanged to both standard output and the output
// file; messages about it may appear on standard error alone, apart from the fixed text that goes
// with status 3.
TEST(DiagnosticsTest, EachSlipIsToldWithItsLine) {
  // Many entries mark the edge of a rule, with a silent neighbour beside one that is told. A cross
  // product of 100 x 100 = 10000 rows is told and one of 99 x 101 = 9999 is not. Smaller products
  // are told only when two column names nearly match, as "id" and "ID" do, or "customer_id" and
  // "cutsomer_id"; "a", "b", "name" and "city" stay silent. Lists of names stop after three: the
  // columns D, E, F, G are shown as the first three and a count of 1. A change to a limit needs
  // both neighbours changed.
  const std::vector<Case> cases = {
      {"a short row", "Q(R)\n\nR(A, B, C)\n1,2,3\n1,2\n", 0, "\nresult(A, B, C)\n1,2,3\n1,2,\n",
       "reljoiner: IN:5: figyelmeztetes: a(z) R tabla egy soraban 2 elem van 3 oszlop helyett; a "
       "hianyzo cellak uresek\n"},
      {"a long row", "Q(R)\n\nR(A)\n1,2\n", 0, "\nresult(A)\n1\n",
       "reljoiner: IN:4: figyelmeztetes: a(z) R tabla egy soraban 2 elem van 1 oszlop helyett; a "
       "tobbi elem elmarad\n"},
      {"the empty line before a header missing", "Q(R, S)\n\nR(A, B)\n1,x\nS(B, C)\nx,10\n", 3, "",
       "reljoiner: IN:6: a lekerdezes 2 tablat nevez meg, de a fajl 1 tabla utan veget ert (a "
       "tablak fejlece: 3. sor)\n"
       "reljoiner: IN:5: figyelmeztetes: a(z) R tabla \"S(B, C)\" sora tablafejlecnek latszik; "
       "hianyzik elotte az ures sor?\n"},
      {"the query's names in another order than the sections'", "Q(S, R)\n\nR(A)\na\n\nS(A)\na\n",
       0, "\nresult(A)\na\n",
       "reljoiner: IN:3: figyelmeztetes: a lekerdezes 1. neve \"S\", de a(z) 1. tabla neve \"R\"; "
       "a tablak a fajlbeli sorrendjukben szamitanak\n"
       "reljoiner: IN:6: figyelmeztetes: a lekerdezes 2. neve \"R\", de a(z) 2. tabla neve \"S\"; "
       "a tablak a fajlbeli sorrendjukben szamitanak\n"},
      {"another section's name in another case, and a \".csv\" suffix",
       "Q(s, R)\n\nR(A)\na\n\nS.csv(A)\na\n", 0, "\nresult(A)\na\n",
       "reljoiner: IN:3: figyelmeztetes: a lekerdezes 1. neve \"s\", de a(z) 1. tabla neve \"R\"; "
       "a tablak a fajlbeli sorrendjukben szamitanak\n"
       "reljoiner: IN:6: figyelmeztetes: a lekerdezes 2. neve \"R\", de a(z) 2. tabla neve "
       "\"S.csv\"; a tablak a fajlbeli sorrendjukben szamitanak\n"},
      {"names that differ from the sections' only by case or a \".csv\" suffix, or name no "
       "section, are the same tables",
       "Q(customers, orders.csv, T)\n\nCustomers(A)\na\n\nOrders(A)\na\n\nS(A)\na\n", 0,
       "\nresult(A)\na\n", ""},
      {"a section the query does not read", "Q(R)\n\nR(A)\na\n\nS(B)\nb\n", 0, "\nresult(A)\na\n",
       "reljoiner: IN:6: figyelmeztetes: a lekerdezes 1 tablat olvas be; az itt kezdodo resz "
       "kimarad\n"},
      {"a column name twice", "Q(R)\n\nR(A, A)\n1,1\n", 0, "\nresult(A, A)\n1,1\n",
       "reljoiner: IN:3: figyelmeztetes: a(z) R tabla \"A\" oszlopneve tobbszor szerepel\n"},
      {"a column name twice in a later table, shared and kept",
       "Q(R, S)\n\nR(A, B)\n1,2\n\nS(B, B, C, C)\n2,2,3,3\n", 0, "\nresult(A, B, C, C)\n1,2,3,3\n",
       "reljoiner: IN:6: figyelmeztetes: a(z) S tabla \"B\" oszlopneve tobbszor szerepel\n"},
      {"a join that pairs nothing", "Q(R, S)\n\nR(A, B)\n1,x\n\nS(B, C)\ny,2\n", 0,
       "\nresult(A, B, C)\n",
       "reljoiner: IN:6: figyelmeztetes: a(z) 1. illesztes (kozos oszlop: \"B\") egy sort sem "
       "parosit; a bal oldal 1 sora kozul egy sem egyezik a jobb oldal 1 soranak egyikevel sem\n"},
      {"a large cross product", "Q(R, S)\n\nR(A)\n" + rows(200, "a") + "\nS(B)\n" + rows(100, "b"),
       0, "",
       "reljoiner: IN:205: figyelmeztetes: a(z) 1. illesztesnek nincs kozos oszlopa: "
       "Descartes-szorzat, 200 x 100 = 20000 sor (bal oldal: \"A\"; jobb oldal: \"B\")\n"},
      {"a cross product after a join: the left side's names are the fold's so far",
       "Q(R, S, T)\n\nR(A, B)\n" + rows(200, "x,") + "\nS(C, B)\n" + rows(200, "c,") +
           "\nT(D, E, F, G)\n" + rows(100, "d,e,f,"),
       0, "",
       "reljoiner: IN:407: figyelmeztetes: a(z) 2. illesztesnek nincs kozos oszlopa: "
       "Descartes-szorzat, 200 x 100 = 20000 sor (bal oldal: \"A\", \"B\", \"C\"; jobb oldal: "
       "\"D\", \"E\", \"F\" es meg 1)\n"},
      // Told from 10,000 rows on: the first size told, and the last not.
      {"a cross product of 10,000 rows",
       "Q(R, S)\n\nR(A)\n" + rows(100, "a") + "\nS(B)\n" + rows(100, "b"), 0, "",
       "reljoiner: IN:105: figyelmeztetes: a(z) 1. illesztesnek nincs kozos oszlopa: "
       "Descartes-szorzat, 100 x 100 = 10000 sor (bal oldal: \"A\"; jobb oldal: \"B\")\n"},
      // A keyed join whose keys repeat on both sides: told where the rows it
      // is expected to make pass 10,000 and ten times both sides'.
      {"keys that multiply the rows",
       "Q(R, S)\n\nR(K, A)\n" + keyedRows(200, 4) + "\nS(K, B)\n" + keyedRows(200, 4), 0, "",
       "reljoiner: IN:205: figyelmeztetes: a(z) 1. illesztes megsokszorozza a sorokat: a jobb "
       "oldal 200 soranak csak 4 kulonbozo kulcsa van, igy kb. 10000 sor varhato (a bal oldal 200 "
       "sorabol)\n"},
      {"keys that multiply the rows ten times",
       "Q(R, S)\n\nR(K, A)\n" + keyedRows(2000, 200) + "\nS(K, B)\n" + keyedRows(2000, 200), 0, "",
       ""},
      {"a cross product of 9,999 rows",
       "Q(R, S)\n\nR(A)\n" + rows(99, "a") + "\nS(B)\n" + rows(101, "b"), 0, "", ""},
      {"a thousand short rows: the first few, then a count", "Q(R)\n\nR(A, B)\n" + rows(1000, "a"),
       0, "",
       "reljoiner: IN:4: figyelmeztetes: a(z) R tabla egy soraban 1 elem van 2 oszlop helyett; a "
       "hianyzo cellak uresek\n"
       "reljoiner: IN:5: figyelmeztetes: a(z) R tabla egy soraban 1 elem van 2 oszlop helyett; a "
       "hianyzo cellak uresek\n"
       "reljoiner: IN:6: figyelmeztetes: a(z) R tabla egy soraban 1 elem van 2 oszlop helyett; a "
       "hianyzo cellak uresek\n"
       "reljoiner: IN: figyelmeztetes: meg 997 rovid sor\n"},
      {"no \"(\" in the query header", "Q\n\nR\n", 3, "",
       "reljoiner: IN:1: a lekerdezes fejleceben nincs \"(\"\n"},
      {"no \")\" after it", "\nQ(R,\nS\n", 3, "",
       "reljoiner: IN:2: a lekerdezes fejleceben nincs \")\"\n"},
      {"two tables of three", "Q(R, S, T)\n\nR(A)\na\n\nS(A)\na\n", 3, "",
       "reljoiner: IN:7: a lekerdezes 3 tablat nevez meg, de a fajl 2 tabla utan veget ert (a "
       "tablak fejlece: 3., 6. sor)\n"},
      {"a name spanning lines, shown on one", "Q(T,\nR)\n\nR(A)\na\n\nT(A)\na\n", 0,
       "\nresult(A)\na\n",
       "reljoiner: IN:4: figyelmeztetes: a lekerdezes 1. neve \"T\", de a(z) 1. tabla neve \"R\"; "
       "a tablak a fajlbeli sorrendjukben szamitanak\n"
       "reljoiner: IN:7: figyelmeztetes: a lekerdezes 2. neve \"\\x0aR\", de a(z) 2. tabla neve "
       "\"T\"; a tablak a fajlbeli sorrendjukben szamitanak\n"},
      {"join columns spelled two ways: a cross product",
       "Q(R, S)\n\nR(id, A)\n1,x\n\nS(ID, B)\n2,y\n", 0, "\nresult(id, A, ID, B)\n1,x,2,y\n",
       "reljoiner: IN:6: figyelmeztetes: a(z) 1. illesztesnek nincs kozos oszlopa, de a(z) R tabla "
       "\"id\" es a(z) S tabla \"ID\" oszlopa csak kis- es nagybetuben, szokozben vagy \"_-.\" "
       "jelben ter el, igy az illesztesbol Descartes-szorzat lett\n"},
      {"join columns spelled two ways, two tables apart",
       "Q(R, S, T)\n\nR(customer_id, A)\n1,x\n\nS(A, C)\nx,1\n\nT(customer-id , Z)\n1,y\n", 0,
       "\nresult(customer_id, A, C, customer-id , Z)\n1,x,1,1,y\n",
       "reljoiner: IN:9: figyelmeztetes: a(z) 2. illesztesnek nincs kozos oszlopa, de a(z) R tabla "
       "\"customer_id\" es a(z) T tabla \"customer-id \" oszlopa csak kis- es nagybetuben, "
       "szokozben vagy \"_-.\" jelben ter el, igy az illesztesbol Descartes-szorzat lett\n"},
      {"a \"\\r\" and a byte-order mark left in names by a CSV recipe",
       "Q(R, S)\n\nR(\xEF\xBB\xBF"
       "customer_id, A)\n1,x\n\nS(B, customer_id\r)\n2,y\n",
       0, "",
       "reljoiner: IN:6: figyelmeztetes: a(z) 1. illesztesnek nincs kozos oszlopa, de a(z) R tabla "
       "\"\\ufeffcustomer_id\" es a(z) S tabla \"customer_id\\x0d\" oszlopa csak lathatatlan vagy "
       "felesleges jelben (\\r, bajtsorrend-jel, \")\"), kis- es nagybetuben, szokozben vagy "
       "\"_-.\" jelben ter el, igy az illesztesbol Descartes-szorzat lett\n"},
      {"an inner space for an underscore, and capitals",
       "Q(R, S)\n\nR(customer_id)\n1\n\nS(Customer ID)\n2\n", 0, "",
       "reljoiner: IN:6: figyelmeztetes: a(z) 1. illesztesnek nincs kozos oszlopa, de a(z) R tabla "
       "\"customer_id\" es a(z) S tabla \"Customer ID\" oszlopa csak kis- es nagybetuben, "
       "szokozben vagy \"_-.\" jelben ter el, igy az illesztesbol Descartes-szorzat lett\n"},
      {"accented capitals, as Hungarian names begin",
       "Q(R, S)\n\nR(\xC3\x9Cgyf\xC3\xA9l_ID)\n1\n\nS(\xC3\xBCgyf\xC3\xA9l_id)\n2\n", 0, "",
       "reljoiner: IN:6: figyelmeztetes: a(z) 1. illesztesnek nincs kozos oszlopa, de a(z) R tabla "
       "\"\xC3\x9Cgyf\xC3\xA9l_ID\" es a(z) S tabla \"\xC3\xBCgyf\xC3\xA9l_id\" oszlopa csak kis- "
       "es nagybetuben, szokozben vagy \"_-.\" jelben ter el, igy az illesztesbol "
       "Descartes-szorzat lett\n"},
      {"a space after a header's \")\" makes the last name end in \")\"",
       "Q(R, S)\n\nR(A, id)\nx,1\n\nS(id) \n2\n", 0, "",
       "reljoiner: IN:6: figyelmeztetes: a(z) 1. illesztesnek nincs kozos oszlopa, de a(z) R tabla "
       "\"id\" es a(z) S tabla \"id)\" oszlopa csak lathatatlan vagy felesleges jelben (\\r, "
       "bajtsorrend-jel, \")\"), kis- es nagybetuben, szokozben vagy \"_-.\" jelben ter el, igy az "
       "illesztesbol Descartes-szorzat lett\n"},
      {"one letter more, and two swapped, one join each",
       "Q(R, S, T)\n\nR(customer_id)\n1\n\nS(customer_idd)\n2\n\nT(cutsomer_id)\n3\n", 0, "",
       "reljoiner: IN:6: figyelmeztetes: a(z) 1. illesztesnek nincs kozos oszlopa, de a(z) R tabla "
       "\"customer_id\" es a(z) S tabla \"customer_idd\" oszlopa csak egy betuben ter el (egy betu "
       "tobb, kevesebb, mas, vagy ket betu felcserelve), igy az illesztesbol Descartes-szorzat "
       "lett\n"
       "reljoiner: IN:9: figyelmeztetes: a(z) 2. illesztesnek nincs kozos oszlopa, de a(z) R tabla "
       "\"customer_id\" es a(z) T tabla \"cutsomer_id\" oszlopa csak egy betuben ter el (egy betu "
       "tobb, kevesebb, mas, vagy ket betu felcserelve), igy az illesztesbol Descartes-szorzat "
       "lett\n"},
      {"a deliberate cross product of unrelated short names is silent",
       "Q(R, S, T)\n\nR(a)\n1\n\nS(b)\n2\n\nT(name, city)\nx,y\n", 0,
       "\nresult(a, b, name, city)\n1,2,x,y\n", ""},
      {"a file separated by semicolons", "Q(R, S)\n\nR(A;B)\n1;x\n\nS(A;C)\n1;y\n", 0,
       "\nresult(A;B, A;C)\n1;x,1;y\n",
       "reljoiner: IN:3: figyelmeztetes: a(z) R tabla fejleceben nincs vesszo, de van \";\": az "
       "oszlopneveket es a cellakat vesszo valasztja el, nem \";\"; a tabla egyetlen oszlopa "
       "\"A;B\"\n"
       "reljoiner: IN:6: figyelmeztetes: a(z) S tabla fejleceben nincs vesszo, de van \";\": az "
       "oszlopneveket es a cellakat vesszo valasztja el, nem \";\"; a tabla egyetlen oszlopa "
       "\"A;C\"\n"},
      {"a row separated by tabs", "Q(R)\n\nR(A, B)\n1\tx\n", 0, "\nresult(A, B)\n1\tx,\n",
       "reljoiner: IN:4: figyelmeztetes: a(z) R tabla egy soraban 1 elem van 2 oszlop helyett, es "
       "tabulator van benne: az elemeket vesszo valasztja el, nem tabulator; a hianyzo cellak "
       "uresek\n"},
      {"semicolons inside the cells of one column are no slip", "Q(R)\n\nR(A)\nx;y\n", 0,
       "\nresult(A)\nx;y\n", ""},
      {"a quoted cell with a comma in it", "Q(R)\n\nR(N, K)\n\"Smith, John\",42\n", 0,
       "\nresult(N, K)\n\"Smith,John\"\n",
       "reljoiner: IN:4: figyelmeztetes: a(z) R tabla egy soraban 3 elem van 2 oszlop helyett, "
       "mert idezojeles cellajat a benne levo vesszo is kettevagja (ez nem CSV: az idezojel nem "
       "vedi a vesszot); a tobbi elem elmarad\n"},
      {"an input in UTF-16, said first", std::string("\xff\xfeQ\0(\0R\0,\0S\0)\0\n\0", 16), 3, "",
       "reljoiner: IN:1: figyelmeztetes: a fajl UTF-16 kodolasu; a program 8 bites szoveget "
       "(peldaul UTF-8-at) var: mentse el a fajlt UTF-8 kodolassal\n"
       "reljoiner: IN:2: a lekerdezes 2 tablat nevez meg, de a fajl 1 tabla utan veget ert (a "
       "tablak fejlece: 1. sor)\n"},
      {"a quoted cell in a row of the right count: the quotes stay in the cell",
       "Q(R, S)\n\nR(A, K)\n\"x\",1\n\nS(A, B)\nx,2\n", 0, "\nresult(A, K, B)\n",
       "reljoiner: IN:4: figyelmeztetes: a(z) R tabla egy soraban idezojeles cella van; az "
       "idezojel a cella resze (ez nem CSV: \"x\" nem egyezik x-szel)\n"
       "reljoiner: IN:6: figyelmeztetes: a(z) 1. illesztes (kozos oszlop: \"A\") egy sort sem "
       "parosit; a bal oldal 1 sora kozul egy sem egyezik a jobb oldal 1 soranak egyikevel sem\n"},
      {"a quoted name split at its comma into the right count",
       "Q(R)\n\nR(A, B, C)\n\"Smith, John\",42\n", 0, "",
       "reljoiner: IN:4: figyelmeztetes: a(z) R tabla egy soraban idezojeles cella van; az "
       "idezojel a cella resze (ez nem CSV: \"x\" nem egyezik x-szel)\n"},
      {"a quoted cell in the middle of a row of the right count, after \",\" and \", \"",
       "Q(R)\n\nR(K, N, A, B)\n1,Lee,x,y\n2,\"Smith\",x,y\n3, \"Kiss\",x,y\n", 0, "",
       "reljoiner: IN:5: figyelmeztetes: a(z) R tabla egy soraban idezojeles cella van; az "
       "idezojel a cella resze (ez nem CSV: \"x\" nem egyezik x-szel)\n"
       "reljoiner: IN:6: figyelmeztetes: a(z) R tabla egy soraban idezojeles cella van; az "
       "idezojel a cella resze (ez nem CSV: \"x\" nem egyezik x-szel)\n"},
      {"a quote inside a cell is no quoted cell", "Q(R)\n\nR(A, B)\n5\" disk,x\n", 0,
       "\nresult(A, B)\n5\" disk,x\n", ""},
      {"UTF-16 without a byte-order mark, a letter past Latin-1 (\"\\u0151\") in its first line",
       std::string("Q\0(\0\x51\x01,\0S\0)\0\n\0", 14), 3, "",
       "reljoiner: IN:1: figyelmeztetes: a fajl UTF-16 kodolasu; a program 8 bites szoveget "
       "(peldaul UTF-8-at) var: mentse el a fajlt UTF-8 kodolassal\n"
       "reljoiner: IN:2: a lekerdezes 2 tablat nevez meg, de a fajl 1 tabla utan veget ert (a "
       "tablak fejlece: 1. sor)\n"},
      {"no \"(\" in the query header, but one further down",
       "Q R, S)\n\nR(A, B)\n1,x\n2,y\n\nS(B, C)\nx,10\n", 0, "",
       "reljoiner: IN:1: figyelmeztetes: a lekerdezes fejleceben a \")\" elott nincs \"(\"; a "
       "program az elso \"(\" jelet, a(z) 3. sorit vette a fejlec kezdetenek\n"},
      {"five tables of six: the first three headers' lines, then a count",
       "Q(R, S, T, U, V, W)\n\nR(A)\n\nS(A)\n\nT(A)\n\nU(A)\n\nV(A)\n", 3, "",
       "reljoiner: IN:11: a lekerdezes 6 tablat nevez meg, de a fajl 5 tabla utan veget ert (a "
       "tablak fejlece: 3., 5., 7. sor, es meg 2 tabla)\n"},
      {"a join on five columns that pairs nothing: three names, then a count",
       "Q(R, S)\n\nR(A, B, C, D, E)\n1,2,3,4,5\n\nS(A, B, C, D, E)\n1,2,3,4,6\n", 0,
       "\nresult(A, B, C, D, E)\n",
       "reljoiner: IN:6: figyelmeztetes: a(z) 1. illesztes (kozos oszlop: \"A\", \"B\", \"C\" es "
       "meg 2) egy sort sem parosit; a bal oldal 1 sora kozul egy sem egyezik a jobb oldal 1 "
       "soranak egyikevel sem\n"},
      {"the query's names laid out over lines and blanks, as the format allows",
       "Q( R ,\n   S )\n\nR (A)\na\n\nS(A)\na\n", 0, "\nresult(A)\na\n", ""},
      {"rows whose last cell ends in a parenthesis are data",
       "Q(C)\n\nC(id, name, city)\nC00003,Szabo Lajos,Budapest (XI. ker.)\np1,Csavar (M8),x\n"
       "p3,x,f(x)\n",
       0,
       "\nresult(id, name, city)\nC00003,Szabo Lajos,Budapest (XI. ker.)\np1,Csavar (M8),x\n"
       "p3,x,f(x)\n",
       ""},
      {"a one-column row that reads as a header is still told", "Q(R)\n\nR(A)\nS(B)\n", 0,
       "\nresult(A)\nS(B)\n",
       "reljoiner: IN:4: figyelmeztetes: a(z) R tabla \"S(B)\" sora tablafejlecnek latszik; "
       "hianyzik elotte az ures sor?\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Made anew for each case, so that the output file read below can only come from this run and
    // not from the case before it.
    TempDir tmp;
    const std::string in = tmp.file("in.txt");
    const std::string out = tmp.file("out.txt");
    writeFile(in, c.input);
    const auto run = runReljoiner({in, out});
    EXPECT_EQ(run.exitStatus, c.status);
    const std::string echo = c.input + "\n";
    // The result is not shown here: with status 0 standard output is the echo and nothing more,
    // even when the output file has a result or standard error has warnings. The comparison is of
    // the whole text, so a message that went to the wrong stream fails it.
    EXPECT_EQ(run.out, platformText(echo + (c.status == 3 ? kMalformed : "")));
    const std::string output = readFile(out);
    // Checked for every case, also for those that give no block. An output shorter than the echo
    // fails as well, since compare then has fewer characters to look at and gives a result other
    // than 0.
    EXPECT_TRUE(output.compare(0, platformText(echo).size(), platformText(echo)) == 0);
    if (!c.block.empty()) {
      EXPECT_EQ(output, platformText(echo + c.block));
    }
    // The temporary folder has another name in each run, so the path is swapped for IN before the
    // comparison. The messages name the input exactly as it was given on the command line, which
    // is why replacing that one string is enough.
    EXPECT_EQ(replaced(run.err, in, "IN"), platformText(c.err));
  }
}

// The files: why one cannot be used, as the program's rules say it.
TEST(DiagnosticsTest, FilesThatCannotBeUsed) {
  TempDir tmp;
  const std::string in = tmp.file("in.txt");
  writeFile(in, "Q(R)\n\nR(A)\na\n");
  // The input is well formed, so the only thing wrong is that both arguments name one file. The
  // message begins with that path and has no line number, because it is about the file and not
  // about its text.
  const auto same = runReljoiner({in, in});
  EXPECT_EQ(same.exitStatus, 2);
  EXPECT_EQ(same.err, platformText("reljoiner: " + in +
                                   ": ez maga a bemeneti fajl (mas neven); nem irhato felul\n"));
  const std::string missing = tmp.file("missing.txt");
  const auto gone = runReljoiner({missing, tmp.file("out.txt")});
  EXPECT_EQ(gone.exitStatus, 2);
  // The reason is the system's, in its own words.
  const std::string prefix = "reljoiner: " + missing + ": ";
  // Only the start can be compared, since the words after it differ between systems. compare gives
  // 0 when the first prefix.size() characters are equal; on a mismatch the whole text is printed.
  EXPECT_EQ(gone.err.compare(0, prefix.size(), prefix), 0) << gone.err;
  // A line break takes one or two bytes, so anything longer than the prefix and two more must hold
  // some reason as well.
  EXPECT_GT(gone.err.size(), prefix.size() + 2);
  const std::string usageLine =
      "reljoiner: ket argumentum kell, a bemeneti es a kimeneti fajl neve; 1 erkezett\n";
  // One argument where two are needed. The message counts what the user typed, without the
  // program's own name, hence the 1 in the expected line. The same line serves the help requests
  // below, which also pass a single argument.
  const auto usage = runReljoiner({in});
  EXPECT_EQ(usage.exitStatus, 1);
  EXPECT_EQ(usage.err, platformText(usageLine));
  // A request for help is a wrong count too (the usage message, status 1),
  // and standard error says the version and where the manual is.
  for (const char* help : {"--help", "-h", "--version"}) {
    SCOPED_TRACE(help);
    const auto asked = runReljoiner({help});
    EXPECT_EQ(asked.exitStatus, 1);
    // Standard output is the same as for any other wrong count; what is added for a request for
    // help goes to standard error only.
    EXPECT_EQ(asked.out, usage.out);
    const std::string manual =
        "; a hasznalat leirasa: man reljoiner (Windowson a zip README.txt fajlja)\n";
    // Guards the substr calls below, which throw when asked to start past the end of the string.
    // An ASSERT leaves the test at once, so a text that is too short is reported as a failure and
    // not as an exception.
    ASSERT_GT(asked.err.size(), usageLine.size());
    EXPECT_EQ(asked.err.substr(0, platformText(usageLine).size()), platformText(usageLine));
    // Ten characters are "reljoiner" and the space after it. The space tells this line from the
    // messages, which start with "reljoiner:". The version that follows is left out of the
    // comparison, so a new release does not break the test.
    EXPECT_EQ(asked.err.substr(platformText(usageLine).size(), 10), "reljoiner ");
    // Searched for and not compared at a fixed place, because the length of the version before it
    // can change.
    EXPECT_NE(asked.err.find(platformText(manual)), std::string::npos) << asked.err;
  }
}

// The examples show no diagnostic.
TEST(DiagnosticsTest, TheExamplesShowNone) {
  // The examples are read from the source tree, so one added there is covered without a change
  // here. The iterator gives them in no fixed order and does not enter subfolders; each example
  // runs on its own, so the order does not matter.
  for (const auto& entry :
       std::filesystem::directory_iterator(testing_util::sourceDir() / "examples")) {
    if (entry.path().extension() != ".txt") continue;
    SCOPED_TRACE(entry.path().string());
    TempDir tmp;
    // The output goes to a temporary folder, which keeps the source tree as it was.
    const auto run = runReljoiner({entry.path().string(), tmp.file("out.txt")});
    EXPECT_EQ(run.exitStatus, 0);
    // Even a warning fails this, so the examples also guard against a new diagnostic that speaks
    // up on ordinary input.
    EXPECT_EQ(run.err, "");
  }
}

}  // namespace
}  // namespace reljoiner

/*
 * Reads tab-separated files by running a Python script in a child process and taking its answer
 * back as JSON on standard output. readTsvTable passes the join mode and the paths as arguments
 * and copies header, rows and error into a TsvTable, which values() and withEvent() then query by
 * column name. Rows read before an error can stay in the table, so error has to be checked first.
 */
#include "tests/support/tsvtable.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace {

// A problem found by the script's own checks still exits with 0 and travels in "error"; an
// exception, such as a missing file or bytes that are not UTF-8, exits non-zero instead. Rows are
// numbered from 2, the header being row 1.
const char *const reader = R"(
import csv, io, json, sys
join, paths = sys.argv[1], sys.argv[2:]
out = {"header": [], "rows": [], "error": ""}
def done(error=""):
    out["error"] = error
    print(json.dumps(out))
    sys.exit(0)
texts = []
for i, path in enumerate(paths):
    with open(path, "rb") as f:
        data = f.read()
    if data and not data.endswith(b"\n"):
        done(path + ": the last line is not whole")
    if join == "tail" and i > 0:
        data = data.split(b"\n", 1)[1] if b"\n" in data else b""
    texts.append((path, data.decode("utf-8")))
if join == "tail":
    texts = [("the joined files", "".join(text for _, text in texts))]
for path, text in texts:
    rows = list(csv.reader(io.StringIO(text, newline=""), delimiter="\t", strict=True))
    if not rows:
        done(path + ": no header")
    if out["header"] and rows[0] != out["header"]:
        done(path + ": another header: " + repr(rows[0]))
    out["header"] = rows[0]
    for number, row in enumerate(rows[1:], start=2):
        if len(row) != len(rows[0]):
            done("%s: row %d has %d fields, the header %d" % (path, number, len(row), len(rows[0])))
        if any('"' in field for field in row):
            done("%s: row %d holds a double quote" % (path, number))
        out["rows"].append(row)
done()
)";

QStringList strings(const QJsonArray &array)
{
    QStringList out;
    for (const QJsonValue &v : array)
        out << v.toString();
    return out;
}

} // namespace

QStringList TsvTable::values(const QString &event, const QString &name) const
{
    QStringList out;
    // A missing column gives -1: the result then holds one empty string per matching row, so its
    // length still equals that of withEvent(event).
    const int c = column(name);
    for (const QStringList &row : withEvent(event))
        out << (c >= 0 ? row.value(c) : QString());
    return out;
}

QVector<QStringList> TsvTable::withEvent(const QString &event) const
{
    QVector<QStringList> out;
    const int c = column("event");
    for (const QStringList &row : rows)
        if (c >= 0 && row.value(c) == event)
            out << row;
    return out;
}

TsvTable readTsvTable(const QStringList &paths, TsvJoin join)
{
    TsvTable table;
    QProcess python;
    python.start("python3", QStringList{"-c", reader, join == TsvJoin::Tail ? "tail" : "each"} + paths);
    // waitForFinished also returns false when python3 cannot start, so this branch covers a
    // missing interpreter, the 30 s timeout and a script exception.
    if (!python.waitForFinished(30000) || python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
        table.error =
            "python3 failed: " + python.errorString() + " " + QString::fromLocal8Bit(python.readAllStandardError());
        return table;
    }
    const QJsonObject result = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    table.header = strings(result.value("header").toArray());
    for (const QJsonValue &row : result.value("rows").toArray())
        table.rows << strings(row.toArray());
    table.error = result.value("error").toString();
    return table;
}

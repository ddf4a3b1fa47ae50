#ifndef TONWICK_TEST_TSVTABLE_H
#define TONWICK_TEST_TSVTABLE_H

// Tab-separated files read back as one table by Python's csv module (its default dialect, TAB as
// the delimiter), as a lab reads the session logs.
#include <QString>
#include <QStringList>
#include <QVector>

struct TsvTable
{
    QStringList header;
    QVector<QStringList> rows;
    QString error; // empty when every file read as a whole table

    int column(const QString &name) const { return header.indexOf(name); }
    // The value of column name in every row whose event column is event, in order.
    QStringList values(const QString &event, const QString &name) const;
    // The rows whose event column is event.
    QVector<QStringList> withEvent(const QString &event) const;
};

enum class TsvJoin {
    OneByOne, // each file read on its own, the rows appended (the headers must agree)
    Tail,     // the bytes joined as `head -n 1 first; tail -n +2 -q every` would join them
};

// Reads paths as one table. It is an error when a file's last line is not whole, a row is not
// as wide as the header, a field holds a double quote (a quote opens a quoted field to R's and
// pandas' readers), or the headers differ.
TsvTable readTsvTable(const QStringList &paths, TsvJoin join = TsvJoin::OneByOne);

#endif

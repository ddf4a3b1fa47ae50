#ifndef TONWICK_TEST_LAZYTEMPORARYDIR_H
#define TONWICK_TEST_LAZYTEMPORARYDIR_H

// A QTemporaryDir made at its first use, for a member of a test object: QtTest's -functions (how
// ctest lists a program's functions) ends the process before the test object is destroyed, so a
// folder made with the object would be left in the temporary folder at every listing.
#include <QString>
#include <QTemporaryDir>

#include <memory>

class LazyTemporaryDir
{
public:
    bool isValid() const { return dir().isValid(); }
    QString path() const { return dir().path(); }
    QString filePath(const QString &name) const { return dir().filePath(name); }

private:
    const QTemporaryDir &dir() const
    {
        if (!made)
            made = std::make_unique<QTemporaryDir>();
        return *made;
    }
    mutable std::unique_ptr<QTemporaryDir> made;
};

#endif

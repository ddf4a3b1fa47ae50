// The program's windows as the desktop sees them: the desktop file name, the window class and
// the window icon, read from the shown windows, against the desktop entry in desktop/.
#include <QtTest>

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "app/desktopidentity.h"
#include "app/mainwindow.h"
#include "subject/subjectwindow.h"
#include "tests/support/testmain.h"

namespace {

// The value of key in a desktop entry's text; empty when missing.
QString entryValue(const QString &entryText, const QString &key)
{
    for (const QString &line : entryText.split('\n'))
        if (line.startsWith(key + '='))
            return line.mid(key.size() + 1).trimmed();
    return QString();
}

// An icon theme named name under root, holding the application's icon as an SVG filled with
// fill, or no icon at all when fill is empty. Whether it could be written.
bool writeIconTheme(const QString &root, const QString &name, const QString &fill)
{
    const QString theme = root + '/' + name;
    if (!QDir().mkpath(theme + "/scalable/apps"))
        return false;
    QFile index(theme + "/index.theme");
    if (!index.open(QIODevice::WriteOnly))
        return false;
    index.write("[Icon Theme]\nName=" + name.toUtf8() + "\nDirectories=scalable/apps\n\n"
                "[scalable/apps]\nSize=128\nMinSize=8\nMaxSize=512\nType=Scalable\n");
    index.close();
    if (fill.isEmpty())
        return true;
    QFile svg(theme + "/scalable/apps/" + desktopAppId() + ".svg");
    if (!svg.open(QIODevice::WriteOnly))
        return false;
    svg.write("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"128\" height=\"128\">"
              "<rect width=\"128\" height=\"128\" fill=\"" + fill.toUtf8() + "\"/></svg>");
    return true;
}

// X properties of a shown window as xprop prints them: WM_CLASS, and _NET_WM_ICON as hex words.
QString xProperties(QWidget *window)
{
    QString out;
    const QString id = QString::number(window->winId());
    for (const QStringList &args : {QStringList{"-id", id, "WM_CLASS"}, QStringList{"-id", id, "-notype", "32x", "_NET_WM_ICON"}}) {
        QProcess xprop;
        xprop.start("xprop", args);
        if (!xprop.waitForFinished(10000) || xprop.exitCode() != 0)
            return "xprop failed: " + xprop.errorString() + " " + QString::fromLocal8Bit(xprop.readAllStandardError());
        out += QString::fromLatin1(xprop.readAllStandardOutput());
    }
    return out;
}

// Makes one theme the only one searched while it lives.
struct ThemeOnly
{
    ThemeOnly(const QString &root, const QString &name)
    {
        QIcon::setThemeSearchPaths({root});
        QIcon::setThemeName(name);
    }
    ~ThemeOnly()
    {
        QIcon::setThemeSearchPaths(searchPaths);
        QIcon::setThemeName(themeName);
    }
    const QStringList searchPaths = QIcon::themeSearchPaths();
    const QString themeName = QIcon::themeName();
};

} // namespace

class TestDesktopIdentity : public QObject
{
    Q_OBJECT

    QString entryText;
    QString builtInSvg;

private slots:
    void initTestCase()
    {
        QVERIFY2(!QStandardPaths::findExecutable("xprop").isEmpty(), "xprop (x11-utils) is needed to read the windows");
        const QString entryPath = QFINDTESTDATA("../desktop/" + desktopAppId() + ".desktop");
        QFile entry(entryPath);
        QVERIFY2(entry.open(QIODevice::ReadOnly), qPrintable("no desktop entry named by the id " + desktopAppId()));
        entryText = QString::fromUtf8(entry.readAll());
        builtInSvg = QFINDTESTDATA("../desktop/" + entryValue(entryText, "Icon") + ".svg");
        QVERIFY2(!builtInSvg.isEmpty(), "the entry's Icon names no SVG in desktop/");
    }

    // The entry that the desktop file name names is the one whose icon and window class the
    // windows carry.
    void desktopFileNameNamesTheEntry()
    {
        setUpDesktopIdentity();
        QCOMPARE(QGuiApplication::desktopFileName(), desktopAppId());
        QCOMPARE(entryValue(entryText, "Icon"), QGuiApplication::desktopFileName());
        QCOMPARE(entryValue(entryText, "Exec"), QString("tonwick"));

        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // WM_CLASS(STRING) = "instance", "class"; the desktop matches StartupWMClass to the class.
        const QString props = xProperties(&w);
        const QRegularExpression wmClass("WM_CLASS\\(STRING\\) = \"([^\"]*)\", \"([^\"]*)\"");
        const QRegularExpressionMatch m = wmClass.match(props);
        QVERIFY2(m.hasMatch(), qPrintable(props));
        QCOMPARE(m.captured(2), entryValue(entryText, "StartupWMClass"));
    }

    // The icon theme's icon where the theme has one, else the built-in copy of desktop/'s SVG;
    // both windows carry it, in the toolkit and on the X server.
    void windowIcon_data()
    {
        QTest::addColumn<QString>("themeFill"); // the theme's icon colour; empty: no icon there
        QTest::addColumn<QString>("window");
        QTest::addColumn<QColor>("expected");

        // desktop/'s SVG: a rounded square of #1f5f74 behind the wave.
        const QColor builtIn("#1f5f74");
        for (const char *window : {"main", "listener"}) {
            QTest::addRow("theme has the icon, %s window", window) << "#ff0000" << window << QColor("#ff0000");
            QTest::addRow("theme lacks it, %s window", window) << "" << window << builtIn;
        }
    }

    void windowIcon()
    {
        QFETCH(QString, themeFill);
        QFETCH(QString, window);
        QFETCH(QColor, expected);

        QTemporaryDir themes;
        QVERIFY(themes.isValid());
        QVERIFY(writeIconTheme(themes.path(), "tonwicktest", themeFill));
        // Only that theme, for this case; a theme icon is looked up again when the theme changes.
        const ThemeOnly only(themes.path(), "tonwicktest");
        setUpDesktopIdentity();

        MainWindow main;
        SubjectWindow *listener = new SubjectWindow(&main); // as Go makes it
        QWidget *shown = window == "main" ? static_cast<QWidget *>(&main) : listener;
        shown->show();
        QVERIFY(QTest::qWaitForWindowExposed(shown));

        const QIcon icon = shown->windowIcon();
        QVERIFY(!icon.isNull());
        QCOMPARE(icon.name(), themeFill.isEmpty() ? QString() : desktopAppId());
        // Inside the square, clear of its rounded corners and of the wave.
        const QImage image = icon.pixmap(QSize(64, 64)).toImage();
        QCOMPARE(image.size(), QSize(64, 64));
        QCOMPARE(image.pixelColor(6, 16), expected);

        // The X server holds the icon as ARGB words: the same colour, opaque.
        const QString props = xProperties(shown);
        const QString word = QString("0xff%1").arg(expected.rgb() & 0xffffff, 6, 16, QChar('0'));
        QVERIFY2(props.contains("_NET_WM_ICON = ") && props.contains(word),
                 qPrintable("no " + word + " in " + props.left(300)));
    }
};

TONWICK_TEST_MAIN(TestDesktopIdentity)
#include "tst_desktopidentity.moc"

// The print settings' page layout and placement against real printers: the
// test's own CUPS server with queues that Qt's CUPS plug-in reads (PPDs with
// and without custom sizes, different margins, a raw queue without any
// size), and a 3000 x 2000 picture opened by the real core plug-in.
#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <memory>
#include <random>

#include "app/print/PageUnits.h"
#include "core/widgets/Palettes.h"
#include "tests/app/print/PrintSettingsFixtures.h"
#include "tests/support/CupsServer.h"
#include "tests/support/DarkTheme.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/Screenshots.h"

namespace {

using VelloraTest::CupsServer;
using VelloraTest::SettingsControls;

const QString Photo = QStringLiteral("vtest-photo");
const QString Plain = QStringLiteral("vtest-plain");
const QString LetterOnly = QStringLiteral("vtest-letter");
const QString Roll = QStringLiteral("vtest-roll");

// A PPD of the server's own, changed line by line: lines starting with a
// key of `dropped` go, texts of `replaced` are replaced.
QString DerivedPpd(const QString& from, const QString& name, const QStringList& dropped,
                   const std::vector<std::pair<QString, QString>>& replaced)
{
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return QString();
    QStringList lines;
    for (const QString& line : QString::fromLatin1(source.readAll()).split('\n')) {
        if (std::none_of(dropped.begin(), dropped.end(), [&](const QString& key) { return line.startsWith(key); }))
            lines << line;
    }
    QString text = lines.join('\n');
    for (const auto& [before, after] : replaced)
        text.replace(before, after);
    const QString path = QDir(VelloraTest::temporaryRoot()).filePath(name + ".ppd");
    QFile target(path);
    if (!target.open(QIODevice::WriteOnly) || target.write(text.toLatin1()) < 0)
        return QString();
    return path;
}

class PrintSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        VelloraTest::UseDarkTheme();
        VelloraTest::LoadExportNodeTypes();
        ASSERT_TRUE(m_server.start()) << m_server.why().toStdString();
        m_picture = VelloraTest::MakeFlatPicture("picture.png", 3000, 2000, QColor(90, 120, 200));
        ASSERT_FALSE(m_picture.isEmpty()) << "ImageMagick is not installed (tools/install-deps.sh installs it)";
    }

    // Letter only, no custom sizes.
    void addLetterOnlyQueue()
    {
        const QString ppd = DerivedPpd(m_server.plainPpdPath(), LetterOnly,
                                       {"*PageSize A4", "*PageRegion A4", "*ImageableArea A4", "*PaperDimension A4"},
                                       {{": A4", ": Letter"}});
        ASSERT_TRUE(m_server.addPpdQueue(LetterOnly, ppd)) << m_server.why().toStdString();
    }

    // The photo printer's sizes, custom ones from 2 x 2 to 24 x 100 inches,
    // margins of half an inch.
    void addRollQueue()
    {
        const QString ppd = DerivedPpd(m_server.photoPpdPath(), Roll, {},
                                       {{"\"18 36 594 756\"", "\"36 36 576 756\""},
                                        {"\"18 36 577 806\"", "\"36 36 559 806\""},
                                        {"HWMargins: 18 36 18 36", "HWMargins: 36 36 36 36"},
                                        {"Width: 1 points 72 1296", "Width: 1 points 144 1728"},
                                        {"Height: 2 points 72 3600", "Height: 2 points 144 7200"},
                                        {"MaxMediaWidth: \"1296\"", "MaxMediaWidth: \"1728\""},
                                        {"MaxMediaHeight: \"3600\"", "MaxMediaHeight: \"7200\""}});
        ASSERT_TRUE(m_server.addPpdQueue(Roll, ppd)) << m_server.why().toStdString();
    }

    // The dialog over the picture; its render goes on in the background.
    PrintSettingsDialog& open(const QString& printer = Photo)
    {
        const VelloraTest::PictureSnapshot snapshot = VelloraTest::MakePictureSnapshot(m_picture);
        m_dialog = std::make_unique<PrintSettingsDialog>(QStringLiteral("picture.vellora"), snapshot.state,
                                                         snapshot.renderId);
        m_controls = std::make_unique<SettingsControls>(*m_dialog);
        EXPECT_TRUE(m_controls->complete());
        EXPECT_EQ(m_controls->preview->imageSize(), QSize(3000, 2000));
        m_controls->printer->setCurrentText(printer);
        EXPECT_EQ(m_controls->printer->currentText(), printer);
        return *m_dialog;
    }

    SettingsControls& c() { return *m_controls; }

    CupsServer m_server;
    QString m_picture;
    std::unique_ptr<PrintSettingsDialog> m_dialog;
    std::unique_ptr<SettingsControls> m_controls;
};

struct UnitName {
    QString name;
    QPageLayout::Unit unit;
    double perInch;
};

// The unit the units list names.
UnitName unitOf(const QComboBox& units)
{
    const UnitName names[] = {
        {"Millimeters", QPageLayout::Millimeter, 25.4}, {"Points", QPageLayout::Point, 72},
        {"Pica", QPageLayout::Pica, 6},                 {"Didot", QPageLayout::Didot, 72 / 1.065826771},
        {"Cicero", QPageLayout::Cicero, 72 / 12.789921252},
    };
    for (const UnitName& name : names)
        if (units.currentText() == name.name)
            return name;
    return {"Inches", QPageLayout::Inch, 1};
}

QString text(const QDoubleSpinBox* field)
{
    return field->cleanText();
}

} // namespace

// Every length field is converted when the unit changes, the preview is not
// told (nothing changed on paper), and every field shows the new suffix.
TEST_F(PrintSettings, ANewUnitConvertsEveryLength)
{
    open();
    c().size->setCurrentText("Custom");
    c().position->setCurrentText("Custom");
    struct Case {
        const char* from;
        double left, height; // the picture's height: its width follows at 3:2, exactly
        const char* to;
        const char* leftShown;
        const char* heightShown;
        const char* suffix;
    };
    const Case cases[] = {
        {"Inches", 1.0, 8.5, "Millimeters", "25.40", "215.90", "mm"},
        {"Inches", 1.0, 0.1, "Points", "72.00", "7.00", "pt"},
        {"Millimeters", 25.4, 50, "Inches", "1.00", "1.97", "in"},
        {"Points", 72, 36, "Pica", "6.00", "3.00", "P\u0338"},
    };
    for (const Case& k : cases) {
        c().units->setCurrentText(k.from);
        c().left->setValue(k.left);
        c().imageHeight->setValue(k.height);
        const QRect before = c().preview->imageRectPixels(72);
        c().units->setCurrentText(k.to);
        EXPECT_EQ(text(c().left), k.leftShown) << k.from << " to " << k.to;
        EXPECT_EQ(text(c().imageHeight), k.heightShown) << k.from << " to " << k.to;
        for (QDoubleSpinBox* field :
             {c().pageWidth, c().pageHeight, c().left, c().top, c().imageWidth, c().imageHeight}) {
            EXPECT_EQ(field->suffix(), QString::fromUtf8(k.suffix)) << k.to;
        }
        EXPECT_EQ(c().preview->imageRectPixels(72), before) << k.from << " to " << k.to;
    }
}

// "Fit Page" fills the sheet at the picture's aspect ratio; "Center" centres
// it on the sheet; landscape refits it.
TEST_F(PrintSettings, FitPageOnLetter)
{
    open();
    c().pageSize->setCurrentText("US Letter");
    c().size->setCurrentText("Fit Page");
    EXPECT_FALSE(c().imageWidth->isEnabled());
    EXPECT_EQ(text(c().imageWidth), "8.50");
    EXPECT_EQ(text(c().imageHeight), "5.67");
    EXPECT_EQ(text(c().left), "0.00");
    EXPECT_EQ(text(c().top), "2.67");
    EXPECT_FALSE(c().left->isEnabled());
    EXPECT_EQ(c().preview->imageRectPixels(72), QRect(0, 192, 612, 408));

    c().orientation->setCurrentText("Landscape");
    EXPECT_EQ(text(c().imageWidth), "11.00");
    EXPECT_EQ(text(c().imageHeight), "7.33");
    EXPECT_EQ(text(c().left), "0.00");
    EXPECT_EQ(c().preview->imageRectPixels(72).size(), QSize(792, 528));
}

// "Fit Printable Area" fits the picture into the sheet less the printer's
// margins (18 and 36 points here), turned with the sheet.
TEST_F(PrintSettings, AnotherOrientationRefitsAndRecentres)
{
    open();
    c().pageSize->setCurrentText("US Letter");
    ASSERT_EQ(c().size->currentText(), "Fit Printable Area");
    EXPECT_EQ(text(c().imageWidth), "8.00");
    EXPECT_EQ(text(c().imageHeight), "5.33");
    EXPECT_EQ(text(c().left), "0.25");
    c().orientation->setCurrentText("Landscape");
    EXPECT_EQ(text(c().imageWidth), "10.00");
    EXPECT_EQ(text(c().imageHeight), "6.67");
    EXPECT_EQ(text(c().left), "0.50");
    EXPECT_EQ(text(c().top), "0.92");
}

// A size typed in by hand keeps the picture's aspect ratio; the two fields
// settle after at most one more step each.
TEST_F(PrintSettings, TypedSizesKeepThePicturesAspectRatio)
{
    open();
    c().size->setCurrentText("Custom");
    EXPECT_TRUE(c().imageWidth->isEnabled());
    QSignalSpy widths(c().imageWidth, QOverload<double>::of(&QDoubleSpinBox::valueChanged));
    QSignalSpy heights(c().imageHeight, QOverload<double>::of(&QDoubleSpinBox::valueChanged));

    c().imageHeight->setValue(3);
    EXPECT_EQ(text(c().imageWidth), "4.50");
    EXPECT_EQ(text(c().imageHeight), "3.00");
    EXPECT_EQ(widths.size(), 1);
    EXPECT_EQ(heights.size(), 1);

    widths.clear();
    heights.clear();
    // 2.67 / 2000 x 3000 is 4.005 in single precision: 4.01; then 2.67 again.
    c().imageWidth->setValue(4);
    EXPECT_EQ(text(c().imageHeight), "2.67");
    EXPECT_EQ(text(c().imageWidth), "4.01");
    EXPECT_EQ(widths.size(), 2);
    EXPECT_EQ(heights.size(), 1);
    EXPECT_EQ(c().preview->imageRectPixels(72).size(), QSize(289, 192));
}

// "Center" never gives a negative offset: a picture larger than the sheet
// starts at its edge in each direction in which it is larger.
TEST_F(PrintSettings, APictureLargerThanTheSheetStartsAtItsEdge)
{
    open();
    c().pageSize->setCurrentText("US Letter");
    c().size->setCurrentText("Custom");
    struct Case {
        double width;
        const char* left;
        const char* top;
    };
    const Case cases[] = {{10, "0.00", "2.17"}, {20, "0.00", "0.00"}, {6, "1.25", "3.50"}};
    for (const Case& k : cases) {
        c().imageWidth->setValue(k.width);
        EXPECT_EQ(text(c().left), k.left) << k.width;
        EXPECT_EQ(text(c().top), k.top) << k.width;
    }
}

// A standard size puts its size into the disabled page fields; "Custom"
// enables them with that size still in them and makes the preview's sheet.
TEST_F(PrintSettings, StandardSizesFillThePageFieldsCustomEnablesThem)
{
    open();
    c().pageSize->setCurrentText("A4");
    EXPECT_EQ(text(c().pageWidth), "8.27");
    EXPECT_EQ(text(c().pageHeight), "11.69");
    EXPECT_FALSE(c().pageWidth->isEnabled());
    EXPECT_FALSE(c().pageHeight->isEnabled());
    EXPECT_EQ(c().preview->pageSizePixels(72), QSize(595, 842));

    c().pageSize->setCurrentText("Custom");
    EXPECT_TRUE(c().pageWidth->isEnabled());
    EXPECT_TRUE(c().pageHeight->isEnabled());
    EXPECT_EQ(text(c().pageWidth), "8.27");
    EXPECT_EQ(text(c().pageHeight), "11.69");
    c().pageWidth->setValue(5);
    EXPECT_EQ(c().preview->pageSizePixels(72), QSize(360, 842));
    EXPECT_EQ(text(c().imageWidth), "4.50") << "refitted: 5 inches less 0.5 of margins";
    c().units->setCurrentText("Millimeters");
    EXPECT_EQ(text(c().pageWidth), "127.00");
    EXPECT_EQ(c().preview->pageSizePixels(72), QSize(360, 842));
}

// The page size already chosen stays where the new printer offers it; else
// the printer's default is chosen, and without custom sizes "Custom" goes too.
TEST_F(PrintSettings, AnotherPrinterKeepsThePageSizeWhereItCan)
{
    addLetterOnlyQueue();
    open(Photo);
    struct Case {
        const char* name;
        QString from;
        const char* size;
        QString to;
        const char* expected;
        const char* width; // page width field, inches
    };
    const Case cases[] = {
        {"Letter kept (not the default)", Photo, "US Letter", Plain, "US Letter", "8.50"},
        {"A4 kept (not the default)", Plain, "A4", Photo, "A4", "8.27"},
        {"A4 not offered: the default", Photo, "A4", LetterOnly, "US Letter", "8.50"},
        {"no custom sizes: the default", Photo, "Custom", Plain, "A4", "8.27"},
    };
    for (const Case& k : cases) {
        c().printer->setCurrentText(k.from);
        c().pageSize->setCurrentText(k.size);
        ASSERT_EQ(c().pageSize->currentText(), k.size) << k.name;
        c().printer->setCurrentText(k.to);
        EXPECT_EQ(c().pageSize->currentText(), k.expected) << k.name;
        EXPECT_EQ(text(c().pageWidth), k.width) << k.name;
        EXPECT_FALSE(c().pageWidth->isEnabled()) << k.name;
        EXPECT_EQ(c().pageSize->findText("Custom") >= 0, k.to == Photo) << k.name;
    }
}

// "Custom" stays where the printer takes custom sizes, clamped to its limits.
TEST_F(PrintSettings, ACustomSizeStaysClampedToTheNewPrintersLimits)
{
    addRollQueue();
    open(Roll);
    c().pageSize->setCurrentText("Custom");
    c().pageWidth->setValue(20);
    c().pageHeight->setValue(60);
    EXPECT_EQ(c().preview->pageSizePixels(72), QSize(1440, 4320));

    c().printer->setCurrentText(Photo);
    EXPECT_EQ(c().pageSize->currentText(), "Custom");
    EXPECT_TRUE(c().pageWidth->isEnabled());
    EXPECT_EQ(text(c().pageWidth), "18.00");
    EXPECT_EQ(text(c().pageHeight), "50.00");
    EXPECT_EQ(c().pageWidth->minimum(), 1.0);
    EXPECT_EQ(c().pageHeight->maximum(), 50.0);
    EXPECT_EQ(c().preview->pageSizePixels(72), QSize(1296, 3600));

    c().pageWidth->setValue(1.5);
    c().pageHeight->setValue(1.5);
    c().printer->setCurrentText(Roll);
    EXPECT_EQ(text(c().pageWidth), "2.00");
    EXPECT_EQ(text(c().pageHeight), "2.00");
    EXPECT_EQ(c().preview->pageSizePixels(72), QSize(144, 144));
}

// The preview's grey border and "Fit Printable Area" follow the margins of
// each printer: 18 x 36 points, none, half an inch. (They are those of the
// printer's default page layout, A4 here, whatever size is chosen.)
TEST_F(PrintSettings, TheBorderAndTheFitFollowThePrintersMargins)
{
    addRollQueue();
    PrintSettingsDialog& dialog = open();
    c().pageSize->setCurrentText("US Letter");
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, VelloraTest::HangTimeoutMs));
    struct Case {
        QString printer;
        double left, top; // margins, inches
        const char* width;
        const char* height;
    };
    const Case cases[] = {
        {Photo, 0.25, 0.5, "8.00", "5.33"},
        {Plain, 0, 0, "8.50", "5.67"},
        {Roll, 0.5, 0.5, "7.50", "5.00"},
    };
    for (const Case& k : cases) {
        c().printer->setCurrentText(k.printer);
        ASSERT_EQ(c().pageSize->currentText(), "US Letter");
        EXPECT_EQ(text(c().imageWidth), k.width) << k.printer.toStdString();
        EXPECT_EQ(text(c().imageHeight), k.height) << k.printer.toStdString();

        // Along a row one and a half inches down the sheet, above the picture.
        const QImage image = c().preview->grab().toImage().convertToFormat(QImage::Format_RGB32);
        VelloraTest::saveScreenshot(image, k.printer);
        const int middle = image.width() / 2;
        int top = 0;
        while (top < image.height() && image.pixel(middle, top) == StylePalette::CanvasBackground.rgb())
            ++top;
        int first = 0;
        const int y = top + int(1.5 * (image.height() - 2 * top) / 11.0);
        while (first < image.width() && image.pixel(first, y) == StylePalette::CanvasBackground.rgb())
            ++first;
        const double scale = (image.width() - 2.0 * first) / 8.5;
        int white = first;
        while (white < image.width() && image.pixel(white, y) != QColor(Qt::white).rgb())
            ++white;
        EXPECT_NEAR(white - first, k.left * scale, 1.5) << k.printer.toStdString();
        int whiteTop = top;
        while (whiteTop < image.height() && image.pixel(middle, whiteTop) != QColor(Qt::white).rgb())
            ++whiteTop;
        EXPECT_NEAR(whiteTop - top, k.top * scale, 1.5) << k.printer.toStdString();
    }
}

// With a picture without pixels (loaded settings can run
// these before anything checks), a typed size changes nothing.
TEST_F(PrintSettings, TypedSizesChangeNothingForAPictureWithoutPixels)
{
    PrintSettingsDialog dialog(QString(), VelloraTest::LoneRenderNode(2), 2);
    SettingsControls controls(dialog);
    ASSERT_TRUE(controls.complete());
    controls.printer->setCurrentText(Photo);
    controls.size->setCurrentText("Custom");
    const QString height = text(controls.imageHeight);
    const QRect before = controls.preview->imageRectPixels(72);
    controls.imageWidth->setValue(5);
    EXPECT_EQ(text(controls.imageHeight), height);
    EXPECT_EQ(controls.preview->imageRectPixels(72), before);
    controls.imageHeight->setValue(3);
    EXPECT_EQ(text(controls.imageWidth), "5.00");
    EXPECT_EQ(controls.preview->imageRectPixels(72), before);
}

// Seeded random edits of every control (printers with and without sizes,
// units, sizes, orientations, modes, typed lengths in and out of range):
// every exchange between the fields ends within a few steps, the lengths
// stay finite and in range, and the preview's sheet and picture are those
// of the controls, within the rounding of the conversions.
TEST_F(PrintSettings, RandomEditsSettleAndKeepThePreviewInStep)
{
    addRollQueue();
    open();
    std::mt19937 random(20240611);
    const auto pick = [&](int count) { return int(random() % unsigned(count)); };
    QDoubleSpinBox* const fields[] = {c().pageWidth, c().pageHeight, c().left, c().top, c().imageWidth,
                                      c().imageHeight};
    std::vector<std::unique_ptr<QSignalSpy>> changes;
    for (QDoubleSpinBox* field : fields)
        changes.push_back(std::make_unique<QSignalSpy>(field, QOverload<double>::of(&QDoubleSpinBox::valueChanged)));
    const QStringList printers = {Photo, Plain, Roll, QStringLiteral("vtest-raw")};
    const auto choose = [&](QComboBox* list) { list->setCurrentIndex(pick(std::max(1, list->count()))); };

    for (int step = 0; step < 400; ++step) {
        for (auto& spy : changes)
            spy->clear();
        QString action;
        switch (pick(8)) {
        case 0:
            action = "printer";
            c().printer->setCurrentText(printers[pick(printers.size())]);
            break;
        case 1:
            action = "units";
            choose(c().units);
            break;
        case 2:
            action = "page size";
            choose(c().pageSize);
            break;
        case 3:
            action = "orientation";
            choose(c().orientation);
            break;
        case 4:
            action = "size mode";
            choose(c().size);
            break;
        case 5:
            action = "position mode";
            choose(c().position);
            break;
        default: {
            std::vector<QDoubleSpinBox*> enabled;
            for (QDoubleSpinBox* field : fields)
                if (field->isEnabled())
                    enabled.push_back(field);
            if (enabled.empty())
                continue;
            QDoubleSpinBox* field = enabled[std::size_t(pick(int(enabled.size())))];
            // Up to 30 inches in the field's unit, now and then out of its range.
            const double inches = std::uniform_real_distribution<double>(-1, 30)(random);
            action = "typed " + QString::number(inches);
            field->setValue(inches * unitOf(*c().units).perInch);
        }
        }
        const std::string where = QString("step %1, %2").arg(step).arg(action).toStdString();

        EXPECT_LE(changes[4]->size() + changes[5]->size(), 3) << where;
        EXPECT_LE(changes[0]->size() + changes[1]->size(), 4) << where;
        for (QDoubleSpinBox* field : fields) {
            EXPECT_TRUE(std::isfinite(field->value())) << where;
            EXPECT_GE(field->value(), 0.0) << where;
        }

        // The sheet: the listed size, or the custom one of the page fields.
        const UnitName unit = unitOf(*c().units);
        QPageSize sheet = c().pageSize->currentData().value<QPageSize>();
        if (!sheet.isValid())
            sheet = QPageSize(QSizeF(c().pageWidth->value(), c().pageHeight->value()),
                              QPageSize::Unit(unit.unit), QString(), QPageSize::FuzzyMatch);
        if (!sheet.isValid())
            sheet = QPageSize(QPageSize::Letter);
        // A unit change converts the custom size in the fields, rounded, and
        // tells the preview nothing.
        const QSize sheetShown = c().preview->pageSizePixels(72);
        EXPECT_NEAR(sheetShown.width(), sheet.sizePixels(72).width(), 1) << where;
        EXPECT_NEAR(sheetShown.height(), sheet.sizePixels(72).height(), 1) << where;

        // The picture, in points, within the rounding of the conversions.
        const auto points = [&](const QDoubleSpinBox* field) { return field->value() * 72 / unit.perInch; };
        const QRect shown = c().preview->imageRectPixels(72);
        const QRectF expected(points(c().left), points(c().top), points(c().imageWidth), points(c().imageHeight));
        // Two decimals in the page's units, whole points in the rectangle.
        const double tolerance = 1.5;
        EXPECT_NEAR(shown.left(), expected.left(), tolerance) << where;
        EXPECT_NEAR(shown.top(), expected.top(), tolerance) << where;
        EXPECT_NEAR(shown.width(), expected.width(), tolerance) << where;
        EXPECT_NEAR(shown.height(), expected.height(), tolerance) << where;
        if (HasFailure())
            break;
    }
}

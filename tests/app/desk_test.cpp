// Both windows on desks of two monitors at different scales: a window left on
// either monitor opens there again, start after start, and its record does
// not change, and the About credits are drawn at the scale of the monitor
// they are on. Each desk is the offscreen platform's, made with two screens,
// in a program of its own (desk_probe).
#include "tests/support/testfiles.h"

#include <QProcess>
#include <QRect>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

// Found by gtest through Qt's own (the global) namespace.
void PrintTo(const QRect& rect, std::ostream* out)
{
    *out << rect.left() << "," << rect.top() << " " << rect.width() << "x" << rect.height();
}

void PrintTo(const QPoint& point, std::ostream* out)
{
    *out << point.x() << "," << point.y();
}

namespace {

using testing_support::TempDir;
using testing_support::WriteBytes;

constexpr int kCycles = 5;

struct Desk {
    const char* name;
    const char* scales; // QT_SCREEN_SCALE_FACTORS of the screens Left and Right
    double left, right;
};

const Desk kDesks[] = {
    {"LeftAt1RightAt2", "Left=1;Right=2", 1, 2},
    {"LeftAt2RightAt1", "Left=2;Right=1", 2, 1},
    {"LeftAt1RightAt1_5", "Left=1;Right=1.5", 1, 1.5},
};

// Two monitors of 2560 x 1600 device pixels side by side.
const char kScreens[] = R"({"screens": [
    {"name": "Left", "x": 0, "y": 0, "width": 2560, "height": 1600},
    {"name": "Right", "x": 2560, "y": 0, "width": 2560, "height": 1600}]})";

struct Report {
    std::vector<QRect> areas;
    std::vector<double> scales;
    // By window ("main", "about"), one per cycle.
    std::map<std::string, std::vector<QRect>> shown, records;
    // The scale of the About credits' frame, by the screen it was made on.
    std::map<int, double> credits;
};

QRect RectOf(const QStringList& fields, int from)
{
    return {fields[from].toInt(), fields[from + 1].toInt(), fields[from + 2].toInt(),
            fields[from + 3].toInt()};
}

Report Parse(const QString& output)
{
    Report report;
    for (const QString& line : output.split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(u' ');
        if (fields[0] == QLatin1String("screen") && fields.size() == 7) {
            report.areas.push_back(RectOf(fields, 2));
            report.scales.push_back(fields[6].toDouble());
        } else if (fields[0] == QLatin1String("credits") && fields.size() == 3) {
            report.credits[fields[1].toInt()] = fields[2].toDouble();
        } else if (fields.size() == 7 && fields[2] == QLatin1String("shown")) {
            report.shown[fields[1].toStdString()].push_back(RectOf(fields, 3));
        } else if (fields.size() == 7 && fields[2] == QLatin1String("record")) {
            report.records[fields[1].toStdString()].push_back(RectOf(fields, 3));
        }
    }
    return report;
}

QPoint CentredIn(const QRect& screen, QSize size)
{
    return {screen.left() + std::max(0, (screen.width() - size.width()) / 2),
            screen.top() + std::max(0, (screen.height() - size.height()) / 2)};
}

class DeskTest : public testing::TestWithParam<std::tuple<Desk, int>> {};

// Runs the probe on `desk` with its store in `home`; fails the test (and
// gives an empty report) where it could not run or the desk was not made.
Report RunProbe(const TempDir& home, const Desk& desk, int monitor)
{
    const std::string config = home.file("screens.json");
    WriteBytes(config, {std::begin(kScreens), std::end(kScreens) - 1});

    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", QString::fromStdString(home.path()));
    for (const char* name :
         {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
        environment.remove(name);
    environment.insert("QT_QPA_PLATFORM", "offscreen:configfile=" + QString::fromStdString(config));
    environment.insert("QT_SCREEN_SCALE_FACTORS", desk.scales);
    probe.setProcessEnvironment(environment);
    probe.start(DESK_PROBE, {QString::number(monitor), QString::number(kCycles)});
    if (!probe.waitForFinished(60000)) {
        ADD_FAILURE() << "the probe did not finish";
        return {};
    }
    const QString errors = QString::fromUtf8(probe.readAllStandardError());
    if (probe.exitCode() != 0) {
        ADD_FAILURE() << "the probe failed: " << errors.toStdString();
        return {};
    }
    Report report = Parse(QString::fromUtf8(probe.readAllStandardOutput()));
    if (report.scales != std::vector<double>{desk.left, desk.right}) {
        ADD_FAILURE() << "the desk was not made: " << errors.toStdString();
        return {};
    }
    return report;
}

TEST_P(DeskTest, WindowsLeftOnAMonitorReopenThereAndTheRecordStaysAsItWas)
{
    const auto& [desk, monitor] = GetParam();
    const TempDir home;
    const Report report = RunProbe(home, desk, monitor);
    if (report.areas.empty())
        return;
    const QRect area = report.areas[monitor];
    // Where the player put each window on the first start.
    const std::map<std::string, QPoint> placed = {{"main", area.topLeft() + QPoint(40, 60)},
                                                  {"about", area.topLeft() + QPoint(100, 120)}};
    // A first start centres the main window on the primary screen, and the
    // About dialog over the screen of the window that owns it.
    const QRect primary = report.areas[0];
    const QRect& main = report.shown.at("main").at(0);
    EXPECT_EQ(main.topLeft(), CentredIn(primary, main.size()));
    const QRect& about = report.shown.at("about").at(0);
    EXPECT_EQ(about.topLeft(), CentredIn(area, about.size()));
    for (const auto& [window, place] : placed) {
        SCOPED_TRACE(window);
        const std::vector<QRect>& records = report.records.at(window);
        const std::vector<QRect>& shown = report.shown.at(window);
        ASSERT_EQ(records.size(), std::size_t(kCycles + 1));
        ASSERT_EQ(shown.size(), std::size_t(kCycles + 1));
        EXPECT_EQ(records[0].topLeft(), place);
        EXPECT_TRUE(area.contains(records[0])) << "the record lies off its monitor";
        for (int cycle = 1; cycle <= kCycles; ++cycle) {
            EXPECT_EQ(shown[cycle], records[0]) << "start " << cycle << " opened elsewhere";
            EXPECT_EQ(records[cycle], records[0]) << "start " << cycle << " changed the record";
        }
    }
}

// The credits are drawn at the scale of the screen the dialog is on, and at
// the other's once it moved there.
TEST_P(DeskTest, CreditsAreDrawnAtTheScaleOfTheirScreen)
{
    const auto& [desk, monitor] = GetParam();
    const TempDir home;
    const Report report = RunProbe(home, desk, monitor);
    const std::map<int, double> expected{{0, desk.left}, {1, desk.right}};
    EXPECT_EQ(report.credits, expected);
}

INSTANTIATE_TEST_SUITE_P(Desks, DeskTest,
                         testing::Combine(testing::ValuesIn(kDesks), testing::Values(0, 1)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == 0 ? "_OnTheLeft" : "_OnTheRight");
                         });

} // namespace

#include "Application.h"

#include <QGridLayout>
#include <QLabel>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QTranslator>
#include <algorithm>
#include <exception>

namespace {

// Qt's own file dialog keeps its last folder, history, view and column
// widths in a settings file in the user's folder, reads them when a dialog
// is built and writes them when it goes. The program stores nothing between
// runs, and a remembered folder whose listing hangs would hang every later
// start; so settings live below a device file, where no folder can ever be
// made: nothing is read, nothing is written.
void StoreNoSettings()
{
    const QString nowhere = QStringLiteral("/dev/null/settings");
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
        for (const QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope})
            QSettings::setPath(format, scope, nowhere);
    }
}

// The width at which a window manager's title bar shows `window`'s caption
// whole: the caption in a bold title font a size larger than Qt's, and the
// window menu, minimise, maximise and close buttons, each a square as high as
// a title bar, with such a square's room at either end.
int TitleBarWidth(const QWidget& window)
{
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.25);
    const int bar = window.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &window);
    return QFontMetrics(font).horizontalAdvance(window.windowTitle()) + 6 * bar;
}

// Qt sizes a message box to its text, and a window manager elides the
// caption of a box as narrow as "Division by zero.".
void WidenForCaption(QMessageBox& box)
{
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid)
        return;
    const int width = TitleBarWidth(box);
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), grid->rowCount(),
                  0, 1, grid->columnCount());
}

// Qt's message box wraps its text at spaces only and stops growing well
// short of the screen's width, so a long path is cut off. This one shows its
// text in lines of its own, in a label beside Qt's, which keeps the text
// itself (what text() gives and Ctrl+C copies).
class ErrorBox final : public QMessageBox {
public:
    ErrorBox(const QString& title, const QString& text, QWidget* parent)
        : QMessageBox(QMessageBox::Critical, title, text, QMessageBox::Ok, parent)
    {
        setObjectName(QStringLiteral("ErrorBox"));
        WidenForCaption(*this);
        auto* grid = qobject_cast<QGridLayout*>(layout());
        qtLabel_ = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        if (!grid || !qtLabel_ || grid->indexOf(qtLabel_) < 0)
            return;
        int row = 0, column = 0, rows = 0, columns = 0;
        grid->getItemPosition(grid->indexOf(qtLabel_), &row, &column, &rows, &columns);
        lines_ = new QLabel(this);
        lines_->setObjectName(QStringLiteral("ErrorText"));
        lines_->setTextFormat(Qt::PlainText);
        lines_->setWordWrap(false);
        lines_->setAlignment(qtLabel_->alignment());
        lines_->setContentsMargins(qtLabel_->contentsMargins());
        lines_->setTextInteractionFlags(qtLabel_->textInteractionFlags());
        grid->addWidget(lines_, row, column, rows, columns);
        qtLabel_->hide();
    }

protected:
    void showEvent(QShowEvent* event) override
    {
        if (!lines_) {
            QMessageBox::showEvent(event);
            return;
        }
        const QRect screen = ScreenArea();
        // Everything beside the text: margins, the icon, spacing, frame.
        const QMargins margins = layout()->contentsMargins();
        const QMargins textMargins = lines_->contentsMargins();
        int besides = margins.left() + margins.right() + textMargins.left() + textMargins.right() + kFrame;
        if (const auto* icon = findChild<QLabel*>(QStringLiteral("qt_msgboxex_icon_label"))) {
            const auto* grid = static_cast<QGridLayout*>(layout());
            besides += icon->sizeHint().width() +
                       (grid->horizontalSpacing() >= 0 ? grid->horizontalSpacing()
                                                       : style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing));
        }
        const int maxWidth = std::max(screen.width() - besides, lines_->fontMetrics().averageCharWidth() * 8);
        const int softWidth = std::min({maxWidth, screen.width() / 2, kSoftWidth});
        lines_->setText(WrapErrorText(text(), lines_->fontMetrics(), softWidth, maxWidth).join(QLatin1Char('\n')));

        QMessageBox::showEvent(event);
        // Qt has sized the box for its own label; these lines decide.
        qtLabel_->hide();
        layout()->invalidate();
        const QSize wanted = layout()->totalMinimumSize();
        setFixedSize(std::min(wanted.width(), screen.width()), std::min(wanted.height(), screen.height()));
    }

private:
    static constexpr int kFrame = 16;       // a window manager's borders, generously
    static constexpr int kSoftWidth = 500;  // where Qt's box starts wrapping

    QRect ScreenArea() const
    {
        const QWidget* near = parentWidget() ? parentWidget() : this;
        const QScreen* target = near->screen() ? near->screen() : QGuiApplication::primaryScreen();
        return target->availableGeometry();
    }

    QLabel* qtLabel_ = nullptr;
    QLabel* lines_ = nullptr;
};

}  // namespace

QStringList WrapErrorText(const QString& text, const QFontMetrics& metrics, int softWidth, int maxWidth)
{
    const auto width = [&metrics](const QString& part) { return metrics.horizontalAdvance(part); };
    QStringList lines;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        const QStringList words = paragraph.split(QLatin1Char(' '));
        int widest = 0;
        for (const QString& word : words)
            widest = std::max(widest, width(word));
        const int limit = std::clamp(widest, std::min(softWidth, maxWidth), maxWidth);

        // A word too long for a line, in pieces that fit: ending at a path
        // separator where one is, anywhere otherwise.
        const auto pieces = [&](const QString& word) {
            QStringList parts;
            QString piece;
            // Runs that end after each separator, which stays with the part before.
            QStringList runs;
            qsizetype start = 0;
            for (qsizetype i = 0; i < word.size(); ++i) {
                if (word[i] == QLatin1Char('/')) {
                    runs.append(word.mid(start, i + 1 - start));
                    start = i + 1;
                }
            }
            if (start < word.size())
                runs.append(word.mid(start));
            for (const QString& run : runs) {
                if (width(piece + run) <= limit) {
                    piece += run;
                    continue;
                }
                if (!piece.isEmpty())
                    parts.append(piece);
                piece.clear();
                for (const QChar c : run) {
                    if (!piece.isEmpty() && width(piece + c) > limit) {
                        parts.append(piece);
                        piece.clear();
                    }
                    piece += c;
                }
            }
            if (!piece.isEmpty() || parts.isEmpty())
                parts.append(piece);
            return parts;
        };

        QString line;
        bool lineStarted = false;
        for (const QString& word : words) {
            const QString joined = lineStarted ? line + QLatin1Char(' ') + word : word;
            if (width(joined) <= limit) {
                line = joined;
                lineStarted = true;
                continue;
            }
            if (lineStarted)
                lines.append(line);
            line.clear();
            lineStarted = false;
            if (width(word) <= limit) {
                line = word;
                lineStarted = true;
                continue;
            }
            QStringList parts = pieces(word);
            line = parts.takeLast();
            lines.append(parts);
            lineStarted = true;
        }
        lines.append(line);
    }
    return lines;
}

QuovistApplication::QuovistApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    StoreNoSettings();
}

bool QuovistApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        ShowException(ExceptionText(error));
    } catch (...) {
        ShowException(QStringLiteral("Unexpected failure of an unknown kind"));
    }
    return false;
}

void QuovistApplication::ShowException(const QString& message)
{
    ErrorBox box(title_, WithFullStop(message), activeWindow());
    box.exec();
}

QString WithFullStop(const QString& message)
{
    if (message.isEmpty() || message.back() <= QLatin1Char('.'))
        return message;
    return message + QLatin1Char('.');
}

QString ExceptionText(const std::exception& error)
{
    // Engine messages carry file paths as the file system spells them.
    return QString::fromLocal8Bit(error.what());
}

QTranslator* InstallQtTranslations(QCoreApplication& application, const QLocale& locale)
{
    auto* translator = new QTranslator(&application);
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return nullptr;
    }
    QCoreApplication::installTranslator(translator);
    return translator;
}

/*
 * Builds a dialog of fixed size whose controls sit at set pixel positions, from the title at the
 * top to a red notice at the bottom. The constructor does nearly all the work: small helpers
 * create the labels, and it then changes colour or alignment where a label differs. Every control
 * is a child of the dialog, so Qt deletes them together. The one signal connected is the OK
 * button's click, which closes the dialog as accepted.
 */
#include "About.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include "version.h"

TAboutForm* AboutForm = nullptr;

namespace {

const QColor kTeal(0, 128, 128);
const QColor kRed(255, 0, 0);
constexpr QChar kQuote = u'"';

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, const QRect& place)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1StringView(name));
    // Without this, QLabel would guess the format and could take text that looks like markup for
    // rich text.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setGeometry(place);
    return label;
}

// A label that takes the size of its text, in its own font.
QLabel* MakeSizedLabel(QWidget* parent, const char* name, const QString& text, QPoint place,
                       const QFont& font)
{
    // The empty size is only a placeholder; adjustSize() below sets the real one. The font has to
    // be set before that call, since the text is measured in the font then in force.
    QLabel* label = MakeLabel(parent, name, text, QRect(place, QSize()));
    label->setFont(font);
    label->adjustSize();
    return label;
}

QLabel* MakeWrappedLabel(QWidget* parent, const char* name, const QString& text,
                         const QRect& place)
{
    QLabel* label = MakeLabel(parent, name, text, place);
    label->setWordWrap(true);
    return label;
}

void SetTextColour(QLabel* label, const QColor& colour)
{
    // Works on a copy of the label's palette, so the other colour roles keep their values.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

// The standard OK glyph: a green tick.
QIcon TickGlyph()
{
    QPixmap glyph(16, 16);
    // A new pixmap holds undefined pixels, so it is cleared before the tick is drawn.
    glyph.fill(Qt::transparent);
    QPainter painter(&glyph);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0, 128, 0), 2.6, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter.drawPolyline(QPolygonF({QPointF(3, 8.5), QPointF(6.5, 12), QPointF(13, 4.5)}));
    return QIcon(glyph);
}

}  // namespace

// A dark row with a light one directly beneath looks like a groove. The rest of the widget's
// height stays unpainted. Lines include both end points, hence width() - 1.
void TBevel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawLine(0, 0, width() - 1, 0);
    painter.setPen(palette().color(QPalette::Light));
    painter.drawLine(0, 1, width() - 1, 1);
}

TAboutForm::TAboutForm(QWidget* parent) : TFixedDialog(parent, 425, 267)
{
    setWindowTitle(QStringLiteral("О программе..."));

    Label1 = MakeSizedLabel(this, "Label1", QString::fromUtf8(quovist::kProgramTitle),
                            QPoint(168, 8), CourierFont(13, true));
    SetTextColour(Label1, kTeal);

    // This box ends at y 97, below the top of Label9 at 88. Labels paint no background by default,
    // so the overlap covers no text.
    Label3 = MakeWrappedLabel(
        this, "Label3",
        QStringLiteral("Программа предназначена для создания стерео-картинок (стереограмм) с "
                       "использованием двух исходных файлов (чёрно-белого 256-ти цветного и "
                       "цветного 256-ти цветного файла BitMap ") +
            kQuote + QStringLiteral("*.bmp") + kQuote +
            QStringLiteral("). Создание стереограмм максимально упрощено и видно из примера..."),
        QRect(23, 32, 379, 65));
    // Replaces the left alignment that MakeLabel gives every label.
    Label3->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

    Label9 = MakeWrappedLabel(
        this, "Label9",
        QStringLiteral("Если Вы заметили ") + kQuote + QStringLiteral("глюки") + kQuote +
            QStringLiteral(" или у Вас есть предложения, пишите... За активное участие Вам "
                           "будут презентованы бесплатные обновлённые версии!!!"),
        QRect(24, 88, 377, 49));

    Bevel1 = new TBevel(this);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setGeometry(8, 144, 409, 9);

    Label7 = MakeWrappedLabel(
        this, "Label7",
        QStringLiteral("Более полную информацию о программе (её использовании, алгоритмах, "
                       "методах и т.п.) Вы можете получить по адресу: ") +
            QString::fromUtf8(quovist::kWebPageAddress),
        QRect(16, 152, 393, 33));

    Label4 = MakeSizedLabel(this, "Label4", QStringLiteral("По всем вопросам обращайтесь:"),
                            QPoint(24, 192), font());

    Label5 = MakeSizedLabel(this, "Label5", QString::fromUtf8(quovist::kContactEmail),
                            QPoint(208, 192), CourierFont(11, true));

    BitBtn1 = new QPushButton(TickGlyph(), QStringLiteral("OK"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setGeometry(24, 216, 75, 25);
    // Lets Enter press the button from elsewhere in the dialog.
    BitBtn1->setDefault(true);
    connect(BitBtn1, &QPushButton::clicked, this, &TAboutForm::BitBtn1Click);

    Label8 = MakeSizedLabel(this, "Label8",
                            QStringLiteral("Внимание!!! Исходные тексты программы продаются!"),
                            QPoint(50, 248), SansSerifFont(11, true));
    SetTextColour(Label8, kRed);
    Label8->setAutoFillBackground(true);  // the one label that is not transparent

    // The dialog is not shown yet, so this only marks the button to receive the focus once the
    // window becomes active.
    BitBtn1->setFocus();
}

void TAboutForm::BitBtn1Click() { accept(); }

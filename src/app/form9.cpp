/*
 * Builds a dialogue of caption and value label pairs in five group boxes and fills the values from
 * the stored media texts each time the program shows it. The constructor makes one selectable,
 * wrapping value label per caption and files it in m_values under the caption text; setValue finds
 * labels by that same text, so a caption spelled differently in showEvent matches no label and its
 * value is silently dropped. SetTexts has to be called before show, since showEvent reads only
 * m_texts. Value answers from m_plain, the text as given, not from the label.
 */
#include "form9.h"

#include "skins.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>

TForm9::TForm9(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("TForm9"));
    setWindowTitle(QStringLiteral("视频信息提示"));
    setStyleSheet(DefaultStyleSheet());
    // Wrapped long values may need more height than the designed size gives.
    setMinimumSize(650, 540);
    resize(650, 540);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(8);
    // Short values share a line in pairs, so that the three groups fit the window's height
    // without squeezing their lines into each other; stream descriptions get a whole line.
    using Row = std::initializer_list<const char *>;
    // clang-format off
    const struct { const char *title; std::initializer_list<Row> rows; } groups[] = {
        {"文件格式信息", {Row{"文件名：", "文件扩展名："}, Row{"文件格式：", "播放时长："}, Row{"文件格式全名：", "文件大小："}, Row{"比特率："}}},
        {"视频格式信息", {Row{"视频比特率：", "视频分辨率："}, Row{"视频帧率：", "旋转："}, Row{"视频流信息："}}},
        {"音频格式信息", {Row{"音频比特率：", "音频采样率："}, Row{"音频声道："}, Row{"音频流信息："}}},
        {"元数据", {Row{"标签："}, Row{"全部流："}}},
        {"音轨和字幕信息", {Row{"音轨和字幕："}}},
    };
    // clang-format on
    for (const auto &g : groups) {
        // Each row puts a caption in an even column and its value in the odd column after it, so a
        // row of two pairs uses columns 0 to 3; columns 1 and 3 hold the values and take the spare
        // width.
        auto *group = new QGroupBox(QString::fromUtf8(g.title), this);
        auto *grid = new QGridLayout(group);
        grid->setContentsMargins(12, 12, 12, 8);
        grid->setHorizontalSpacing(10);
        grid->setVerticalSpacing(6);
        grid->setColumnStretch(1, 1);
        grid->setColumnStretch(3, 1);
        int row = 0;
        for (const Row &captions : g.rows) {
            int column = 0;
            for (const char *c : captions) {
                const QString caption = QString::fromUtf8(c);
                // A value is wide when its caption ends in "流信息：" or stands alone on its row; for
                // the row {"比特率："}, the row size is 1, so the value spans columns 1 to 3 and fills
                // the room a second pair would have used.
                const bool wide =
                    caption.endsWith(QStringLiteral("流信息：")) || captions.size() == 1;
                auto *label = new QLabel(caption, group);
                auto *value = new QLabel(group);
                value->setObjectName(caption);
                value->setTextInteractionFlags(Qt::TextSelectableByMouse);
                value->setMinimumWidth(10);
                // Ignored horizontally so that a long value's own width does not push the window
                // wider; the stretched column decides its width and word wrap takes care of the
                // rest.
                value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
                // Long values (stream descriptions, format long names) wrap rather than being cut
                // at the window's edge.
                value->setWordWrap(true);
                grid->addWidget(label, row, column, Qt::AlignLeft | Qt::AlignTop);
                grid->addWidget(value, row, column + 1, 1, wide ? 3 : 1);
                m_values.insert(caption, value);
                column += 2;
            }
            ++row;
        }
        layout->addWidget(group);
    }
    layout->addStretch();
    auto *ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setFixedWidth(90);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    layout->addLayout(buttons);
}

QString TForm9::Value(const QString &caption) const
{
    // An unknown caption gives an empty string, and so does a known caption that has not been set
    // yet.
    return m_values.contains(caption) ? m_plain.value(caption) : QString();
}

void TForm9::setValue(const QString &caption, const QString &value)
{
    // A caption with no label is dropped and is not kept in m_plain either.
    if (QLabel *label = m_values.value(caption)) {
        m_plain.insert(caption, value);
        // The label shows the text with break points for wrapping, while the tooltip shows the
        // unaltered text.
        label->setText(BreakableText(value));
        label->setToolTip(value);
    }
}

void TForm9::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Shows that come from the window system, such as restoring a minimised window, return early,
    // so the skin and values are set only when the program itself shows the dialogue.
    if (event->spontaneous())
        return;
    ApplySkin(this);
    const TMediaInfoTexts &t = m_texts;
    const QFileInfo file(t.FileName);
    const QString suffix = file.suffix();
    setValue(QStringLiteral("文件名："), file.fileName());
    setValue(QStringLiteral("文件扩展名："),
             suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
    setValue(QStringLiteral("文件格式："), t.FormatName);
    setValue(QStringLiteral("文件格式全名："), t.FormatLongName);
    setValue(QStringLiteral("播放时长："), t.Cuts.DurationText);
    setValue(QStringLiteral("文件大小："), t.Cuts.SizeText);
    setValue(QStringLiteral("比特率："), t.Cuts.BitRateText);
    // Width and height are joined as text, such as "1920" and "1080" into "1920*1080".
    setValue(QStringLiteral("视频分辨率："), t.Width + QLatin1Char('*') + t.Height);
    setValue(QStringLiteral("视频帧率："), t.FrameRate);
    setValue(QStringLiteral("旋转："), t.Rotation);
    setValue(QStringLiteral("视频比特率："), t.VideoBitRate + QStringLiteral("  kbps"));
    const QString video = t.Cuts.VideoDescription;
    setValue(QStringLiteral("视频流信息："),
             video.left(9) == QLatin1String("File Name") ? QStringLiteral("无") : video);
    setValue(QStringLiteral("音频采样率："), t.SampleRate);
    setValue(QStringLiteral("音频声道："), ChannelsText(t.Channels));
    setValue(QStringLiteral("音频比特率："), t.AudioBitRate + QStringLiteral("  kbps"));
    setValue(QStringLiteral("音频流信息："), t.Cuts.AudioDescription);
    // Each tag goes on its own line; an empty list shows "无".
    setValue(QStringLiteral("标签："), t.Tags.isEmpty() ? QStringLiteral("无") : t.Tags.join('\n'));
    setValue(QStringLiteral("全部流："),
             t.Streams.isEmpty() ? QStringLiteral("无") : t.Streams.join('\n'));
    setValue(QStringLiteral("音轨和字幕："),
             t.Tracks.isEmpty() ? QStringLiteral("无") : t.Tracks.join(u'\n'));
    // As tall as the wrapped values need, never below the designed size.
    resize(width(), std::max(height(), sizeHint().height()));
}

/*
 * Builds the options window where the chosen format gets its details: ten preset lists for video
 * and audio, four video filter boxes, audio track and subtitle lists, and clip start and stop
 * times. Each show by the program clears the choices, fills the lists from presets for the main
 * window's FormatIndex and source, then opens the source through m_engine to read its tracks and
 * duration. Confirm gathers every choice into TChosenItems, composes them into the main window's
 * format settings and closes only when composition succeeds. An event filter keeps the six clip
 * edits to digits and editing keys.
 */
#include "form8.h"

#include "form1.h"
#include "skins.h"

#include "composition.h"
#include "streamsource.h"
#include "tracklist.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

// Ties one choice list to its label text and object name. The tables below drive makeGroup, one
// grid row per entry, in table order.
struct ListSpec
{
    TChoiceList list;
    const char *label;
    const char *name;
};
// clang-format off
const ListSpec VideoLists[] = {
    {clVideoEncoder, "视频编码器：", "suiComboBox1"},
    {clVideoBitRate, "视频比特率：", "suiComboBox2"},
    {clFrameSize, "视频分辨率：", "suiComboBox3"},
    {clFrameRate, "视频帧率：", "suiComboBox4"},
    {clScalingMode, "视频缩放模式：", "suiComboBox8"},
};
// The audio rows, in table order.
const ListSpec AudioLists[] = {
    {clAudioEncoder, "音频编码器：", "suiComboBox5"},
    {clAudioBitRate, "音频比特率：", "suiComboBox6"},
    {clSampleRate, "音频采样率：", "suiComboBox7"},
    {clChannels, "声道设置：", "suiComboBox10"},
    {clVolume, "音量调节：", "suiComboBox9"},
};
// clang-format on

} // namespace

TForm8::TForm8(TForm1 *main)
    : QDialog(main)
    , m_main(main)
{
    setObjectName(QStringLiteral("TForm8"));
    setWindowTitle(QStringLiteral("选项设置"));
    setStyleSheet(DefaultStyleSheet());
    setFixedSize(613, 757);

    m_source = new QLineEdit(this);
    m_source->setObjectName(QStringLiteral("suiEdit1"));
    // The source comes from the main window's settings and is only shown here. fillPresets moves
    // the cursor to 0 so the path is seen from its start.
    m_source->setReadOnly(true);
    auto *preview = new QPushButton(QStringLiteral("预览视频"), this);
    preview->setObjectName(QStringLiteral("btnPreview"));
    preview->setAutoDefault(false);
    connect(preview, &QPushButton::clicked, this, [this] {
        // An empty source opens nothing.
        if (!m_source->text().isEmpty())
            m_main->OpenUrl(QUrl::fromLocalFile(m_source->text()));
    });
    auto *sourceRow = new QHBoxLayout;
    sourceRow->addWidget(new QLabel(QStringLiteral("视频源："), this));
    sourceRow->addWidget(m_source, 1);
    sourceRow->addWidget(preview);

    // Creates one group with a label and combo row per spec, and registers each combo in m_lists
    // under its list id, so all later code reaches combos by id. The grid is returned so the
    // caller can add more rows after the specs.
    auto makeGroup = [this](const QString &title, const ListSpec *specs, int count) {
        auto *group = new QGroupBox(title, this);
        auto *grid = new QGridLayout(group);
        grid->setContentsMargins(12, 14, 12, 10);
        grid->setHorizontalSpacing(10);
        grid->setVerticalSpacing(7);
        grid->setColumnStretch(1, 1);
        for (int i = 0; i < count; ++i) {
            auto *combo = new QComboBox(group);
            combo->setObjectName(QString::fromUtf8(specs[i].name));
            combo->setMaxVisibleItems(30);
            combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
            combo->setMinimumContentsLength(20);
            // Each spec needs its own list id; a repeated id would make a later combo replace the
            // earlier one in m_lists.
            m_lists[specs[i].list] = combo;
            grid->addWidget(new QLabel(QString::fromUtf8(specs[i].label), group), i, 0);
            grid->addWidget(combo, i, 1);
        }
        return std::pair{group, grid};
    };

    // Five specs fill rows 0 to 4, so the filter row goes into row 5 below.
    auto [videoGroup, videoGrid] = makeGroup(QStringLiteral("视频编码详细设置"), VideoLists, 5);
    m_hflip = new QCheckBox(QStringLiteral("视频图像水平翻转"), videoGroup);
    m_hflip->setObjectName(QStringLiteral("suiCheckBox2"));
    m_vflip = new QCheckBox(QStringLiteral("视频图像垂直翻转"), videoGroup);
    m_vflip->setObjectName(QStringLiteral("suiCheckBox3"));
    m_negate = new QCheckBox(QStringLiteral("视频显示底片效果"), videoGroup);
    m_negate->setObjectName(QStringLiteral("suiCheckBox4"));
    m_keepInterlace = new QCheckBox(QStringLiteral("保留隔行扫描"), videoGroup);
    m_keepInterlace->setObjectName(QStringLiteral("keepInterlace"));
    m_keepInterlace->setToolTip(QStringLiteral("不勾选时，隔行扫描的视频转换为逐行扫描"));
    // Two rows: in one, the four texts do not fit beside each other and were cut.
    auto *effects = new QGridLayout;
    effects->setHorizontalSpacing(16);
    effects->setVerticalSpacing(6);
    effects->addWidget(m_hflip, 0, 0);
    effects->addWidget(m_vflip, 0, 1);
    effects->addWidget(m_negate, 1, 0);
    effects->addWidget(m_keepInterlace, 1, 1);
    effects->setColumnStretch(2, 1);
    auto *effectsLabel = new QLabel(QStringLiteral("视频滤镜："), videoGroup);
    // The label is given the checkbox height so it lines up with the first row of boxes while
    // aligned to the top.
    effectsLabel->setMinimumHeight(m_hflip->sizeHint().height());
    videoGrid->addWidget(effectsLabel, 5, 0, Qt::AlignTop);
    videoGrid->addLayout(effects, 5, 1);
    // activated fires only on a user's choice, not on setCurrentIndex, so filling presets through
    // setList does not trigger encoderChanged.
    connect(m_lists[clVideoEncoder], &QComboBox::activated, this, [this] { encoderChanged(); });

    auto [audioGroup, audioGrid] = makeGroup(QStringLiteral("音频编码详细设置"), AudioLists, 5);
    Q_UNUSED(audioGrid);

    auto *trackGroup = new QGroupBox(QStringLiteral("音轨和字幕"), this);
    m_trackGroup = trackGroup;
    auto *trackGrid = new QGridLayout(trackGroup);
    trackGrid->setContentsMargins(12, 14, 12, 10);
    trackGrid->setHorizontalSpacing(10);
    trackGrid->setVerticalSpacing(7);
    trackGrid->setColumnStretch(1, 1);
    // Each entry points at the member to create, so the loop makes m_audioTrack, m_subtitle and
    // m_subtitleMode in rows 0, 1 and 2. fillTracks relies on this row order when it shows or
    // hides rows.
    const std::pair<QComboBox **, const char *> trackLists[] = {
        {&m_audioTrack, "音轨："}, {&m_subtitle, "字幕："}, {&m_subtitleMode, "字幕方式："}};
    int trackRow = 0;
    for (const auto &[combo, label] : trackLists) {
        *combo = new QComboBox(trackGroup);
        (*combo)->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        (*combo)->setMinimumContentsLength(20);
        auto *text = new QLabel(QString::fromUtf8(label), trackGroup);
        text->setBuddy(*combo);
        trackGrid->addWidget(text, trackRow, 0);
        trackGrid->addWidget(*combo, trackRow++, 1);
    }
    m_audioTrack->setObjectName(QStringLiteral("cbAudioTrack"));
    m_subtitle->setObjectName(QStringLiteral("cbSubtitle"));
    m_subtitleMode->setObjectName(QStringLiteral("cbSubtitleMode"));
    // Index 0, the keep mode, is what fillTracks resets to.
    m_subtitleMode->addItems({SubtitleKeepItem, SubtitleBurnItem});
    connect(m_subtitle, &QComboBox::currentIndexChanged, this, [this](int index) {
        // The mode is enabled only when a subtitle other than the first ("none") item is chosen
        // and the video encoder list is enabled.
        m_subtitleMode->setEnabled(index > 0 && m_lists[clVideoEncoder]->isEnabled());
    });

    auto *clipGroup = new QGroupBox(QStringLiteral("分割截取视频"), this);
    m_clipBox = new QCheckBox(QStringLiteral("允许截取视频"), clipGroup);
    m_clipBox->setObjectName(QStringLiteral("suiCheckBox1"));
    auto *clipGrid = new QGridLayout(clipGroup);
    clipGrid->setContentsMargins(12, 14, 12, 10);
    clipGrid->setVerticalSpacing(7);
    // The checkbox spans all seven columns: the row label plus three pairs of edit and unit.
    clipGrid->addWidget(m_clipBox, 0, 0, 1, 7);
    const char *units[3] = {"时", "分", "秒"};
    for (int row = 0; row < 2; ++row) {
        clipGrid->addWidget(new QLabel(row == 0 ? QStringLiteral("转换起始时间：")
                                                : QStringLiteral("转换停止时间："),
                                       clipGroup),
                            row + 1, 0);
        for (int i = 0; i < 3; ++i) {
            auto *edit = new QLineEdit(clipGroup);
            // Edits 0 to 2 hold the start hours, minutes and seconds, and 3 to 5 the stop; the
            // names clipEdit0 to clipEdit5 follow the same index.
            edit->setObjectName(QStringLiteral("clipEdit%1").arg(row * 3 + i));
            edit->setFixedWidth(48);
            edit->setAlignment(Qt::AlignCenter);
            edit->setEnabled(false);
            edit->installEventFilter(this);
            m_clipEdits[row * 3 + i] = edit;
            clipGrid->addWidget(edit, row + 1, 1 + 2 * i);
            clipGrid->addWidget(new QLabel(QString::fromUtf8(units[i]), clipGroup), row + 1,
                                2 + 2 * i);
        }
    }
    clipGrid->setColumnStretch(7, 1);
    // clicked, unlike toggled, is not emitted by setChecked, so PrepareClipBox's reset does not
    // enable the edits.
    connect(m_clipBox, &QCheckBox::clicked, this, [this](bool checked) {
        for (QLineEdit *edit : m_clipEdits)
            edit->setEnabled(checked);
    });

    auto *ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setObjectName(QStringLiteral("btnOk"));
    auto *cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    for (QPushButton *b : {ok, cancel}) {
        b->setFixedWidth(90);
        b->setAutoDefault(false);
    }
    // Enter takes the dialogue on, wherever the focus is.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, [this] { Confirm(); });
    // Cancel rejects, so the caller's exec() returns Rejected.
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(8);
    layout->addLayout(sourceRow);
    layout->addWidget(videoGroup);
    layout->addWidget(audioGroup);
    layout->addWidget(trackGroup);
    layout->addWidget(clipGroup);
    layout->addStretch();
    layout->addLayout(buttons);
}

void TForm8::PrepareClipBox(bool usable)
{
    // Always leaves the box unchecked and every edit disabled; usable only decides whether the
    // user may check it.
    m_clipBox->setChecked(false);
    m_clipBox->setEnabled(usable);
    for (QLineEdit *edit : m_clipEdits)
        edit->setEnabled(false);
}

void TForm8::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A spontaneous show keeps the user's current choices; only a show by the program resets and
    // refills.
    if (event->spontaneous())
        return;
    ApplySkin(this);
    // The order matters: fillPresets sets m_mediaKind and the video controls' enabled state, and
    // fillTracks, called from readDuration, reads both.
    clearChoices();
    fillPresets();
    readDuration();
}

void TForm8::clearChoices()
{
    m_source->clear();
    for (QComboBox *combo : m_lists)
        combo->clear();
    for (QCheckBox *box : {m_hflip, m_vflip, m_negate, m_keepInterlace})
        box->setChecked(false);
    // The main window's chosen filters and tag are cleared too, so nothing from an earlier confirm
    // carries into this dialogue.
    m_main->FormatSettings().ChosenVideoFilters.clear();
    m_main->FormatSettings().ChosenVideoTag.clear();
}

void TForm8::setVideoControlsEnabled(bool enabled)
{
    for (TChoiceList list :
         {clVideoEncoder, clVideoBitRate, clFrameSize, clFrameRate, clScalingMode})
        m_lists[list]->setEnabled(enabled);
    for (QCheckBox *box : {m_hflip, m_vflip, m_negate, m_keepInterlace})
        box->setEnabled(enabled);
}

void TForm8::setList(TChoiceList list, const TListChoice &choice)
{
    QComboBox *combo = m_lists[list];
    // The items are replaced whole; the preset's Selected index becomes the current one.
    combo->clear();
    combo->addItems(choice.Items);
    combo->setCurrentIndex(choice.Selected);
}

void TForm8::fillPresets()
{
    TFormatSettings &settings = m_main->FormatSettings();
    m_source->setText(settings.SourceFile);
    m_source->setCursorPosition(0);
    // Enabled first, so a format without a preset leaves video controls usable; only a preset can
    // disable them.
    setVideoControlsEnabled(true);
    const TPresetFill fill = FillPresets(settings.FormatIndex, settings.SourceFile,
                                         m_main->OutputFolder(), settings.OutputFile);
    // The settings take the fill's changes before the early return, so they are updated even when
    // no preset exists.
    ApplyPresetFill(settings, fill);
    m_mediaKind = fill.MediaKind;
    m_discTarget = fill.DiscTarget;
    // Without a preset the lists stay empty, as clearChoices left them.
    if (!fill.HasPreset)
        return;
    setVideoControlsEnabled(fill.VideoControlsEnabled);
    for (int list = 0; list < ChoiceListCount; ++list)
        setList(TChoiceList(list), fill.Preset.Lists[list]);
}

void TForm8::readDuration()
{
    const TFormatSettings &settings = m_main->FormatSettings();
    // Without a source in the settings, the main window's last single-file pick is read instead.
    const QString file =
        settings.SourceFile.isEmpty() ? m_main->LastSingleFilePick() : settings.SourceFile;
    // Start defaults to 00 00 00. The stop edits stay empty until a duration is known.
    for (int i = 0; i < 3; ++i)
        m_clipEdits[i]->setText(QStringLiteral("00"));
    for (int i = 3; i < 6; ++i)
        m_clipEdits[i]->clear();
    // Called first without a context, so the track lists and row visibility are reset even when
    // the source is never opened.
    fillTracks(nullptr, file);
    // A pipe or a device gives its data once, to the conversion: its length is not known.
    if (file.isEmpty() || IsStreamSource(file))
        return;
    try {
        TInputOptions input;
        input.FileFormat = InputFormatForSource(file);
        // A negative task means the source was not added; then only ClearTasks runs.
        const int task = m_engine.AddTask(file, &input);
        if (task >= 0) {
            const AVFormatContext *context = m_engine.InputContext(task, 0);
            if (context) {
                fillTracks(context, file);
                // The duration is in microseconds. For example, 5 025 000 000 is 5025 s, that is 1
                // h 23 min 45 s, which fill the three stop edits. m_durationText keeps the text
                // for Confirm.
                if (const auto clip = ClipDurationFromMicroseconds(context->duration)) {
                    m_durationText = clip->DurationText;
                    m_clipEdits[3]->setText(clip->Hours);
                    m_clipEdits[4]->setText(clip->Minutes);
                    m_clipEdits[5]->setText(clip->Seconds);
                }
            }
        }
        // Clearing the tasks after reading leaves the engine with no input held.
        m_engine.ClearTasks();
    } catch (const std::exception &) {
        // An unreadable source leaves the stop edits empty; adding it reports the error.
    }
}

void TForm8::fillTracks(const AVFormatContext *context, const QString &source)
{
    // The mode is reset to keep.
    m_audioTrack->clear();
    m_subtitle->clear();
    m_subtitleMode->setCurrentIndex(0);
    const std::vector<TTrackInfo> tracks = ListTracks(context);
    // defaultAudio counts audio tracks only. defaultSubtitle indexes the subtitles list, where 0
    // is the "none" item, so a default subtitle is always above 0.
    int audioCount = 0, defaultAudio = -1, defaultSubtitle = -1;
    QStringList subtitles{SubtitleNoneItem};
    for (const TTrackInfo &t : tracks) {
        if (t.Audio) {
            m_audioTrack->addItem(TrackItem(t));
            if (t.Default && defaultAudio < 0)
                defaultAudio = audioCount;
            ++audioCount;
        } else {
            if (t.Default && defaultSubtitle < 0)
                defaultSubtitle = int(subtitles.size());
            subtitles << TrackItem(t);
        }
    }
    // Counted before files are appended: the subtitle tracks inside the source, not counting
    // "none".
    const int embedded = int(subtitles.size()) - 1;
    // Subtitle files of the same base name beside the source.
    const QFileInfo info(source);
    m_subtitleFolder = info.absolutePath();
    // A picture copied unchanged cannot take burnt subtitles; a file is then kept as a track.
    const bool pictureCopied = !m_lists[clVideoEncoder]->isEnabled();
    if (!source.isEmpty()) {
        // Only the same complete base name with .srt, .ass or .ssa matches, sorted by name. For
        // example, "a.b.mkv" matches "a.b.srt".
        const QStringList files = QDir(m_subtitleFolder)
                                      .entryList({info.completeBaseName() + QStringLiteral(".srt"),
                                                  info.completeBaseName() + QStringLiteral(".ass"),
                                                  info.completeBaseName() + QStringLiteral(".ssa")},
                                                 QDir::Files, QDir::Name);
        subtitles << files;
    }
    // The choice made next: with no embedded track, index 0 ("none") even if files were found.
    // With embedded tracks, the default one, else index 1, the first track.
    m_subtitle->addItems(subtitles);
    // Embedded subtitles stay by default, as where the window has no say; files wait to be
    // chosen.
    m_subtitle->setCurrentIndex(embedded == 0 ? 0 : defaultSubtitle > 0 ? defaultSubtitle : 1);
    m_subtitleMode->setEnabled(m_subtitle->currentIndex() > 0 && !pictureCopied);
    if (defaultAudio >= 0)
        m_audioTrack->setCurrentIndex(defaultAudio);
    // A single audio track needs no choice. Subtitle rows stay hidden for music output.
    const bool showAudio = audioCount > 1;
    const bool showSubtitles = subtitles.size() > 1 && m_mediaKind != MediaKindMusic;
    // Rows 0 to 2, columns 0 and 1, are the label and combo pairs from the constructor: row 0 is
    // the audio track, rows 1 and 2 the subtitle and its mode.
    auto *grid = static_cast<QGridLayout *>(m_trackGroup->layout());
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 2; ++column)
            grid->itemAtPosition(row, column)
                ->widget()
                ->setVisible(row == 0 ? showAudio : showSubtitles);
    // The whole group is hidden when neither kind of row shows.
    m_trackGroup->setVisible(showAudio || showSubtitles);
}

void TForm8::encoderChanged()
{
    // Only the lists the adjustment returns are replaced; the other lists keep the user's choices.
    const TEncoderAdjustment change = AdjustForEncoder(m_main->FormatSettings().FormatIndex,
                                                       m_lists[clVideoEncoder]->currentText());
    if (change.VideoBitRate)
        setList(clVideoBitRate, *change.VideoBitRate);
    if (change.FrameSize)
        setList(clFrameSize, *change.FrameSize);
}

void TForm8::Confirm()
{
    TChosenItems items;
    items.VideoEncoder = m_lists[clVideoEncoder]->currentText();
    items.VideoBitRate = m_lists[clVideoBitRate]->currentText();
    items.FrameSize = m_lists[clFrameSize]->currentText();
    items.FrameRate = m_lists[clFrameRate]->currentText();
    items.AudioEncoder = m_lists[clAudioEncoder]->currentText();
    items.AudioBitRate = m_lists[clAudioBitRate]->currentText();
    items.SampleRate = m_lists[clSampleRate]->currentText();
    items.Channels = m_lists[clChannels]->currentText();
    items.ScalingMode = m_lists[clScalingMode]->currentText();
    items.Volume = m_lists[clVolume]->currentText();
    items.HorizontalFlip = m_hflip->isChecked();
    items.VerticalFlip = m_vflip->isChecked();
    items.Negative = m_negate->isChecked();
    items.KeepInterlace = m_keepInterlace->isChecked();
    items.MediaKind = m_mediaKind;
    items.DiscTarget = m_discTarget;
    items.ClipEnabled = m_clipBox->isChecked();
    // Empty edits are filled only when clipping is on; otherwise the stop edits may pass on empty.
    if (items.ClipEnabled) {
        // Empty edits count as "00" and show it.
        for (QLineEdit *edit : m_clipEdits)
            if (edit->text().isEmpty())
                edit->setText(QStringLiteral("00"));
    }
    for (int i = 0; i < 3; ++i) {
        items.ClipStart[i] = m_clipEdits[i]->text();
        items.ClipStop[i] = m_clipEdits[3 + i]->text();
    }
    items.DurationText = m_durationText;
    // A track is named only when there was a choice; otherwise AudioTrack keeps its default.
    if (m_audioTrack->count() > 1)
        items.AudioTrack = m_audioTrack->currentText();
    // isHidden catches rows that fillTracks hid, for example for music, so no subtitle is passed
    // then.
    if (m_subtitle->count() > 1 && !m_subtitle->isHidden()) {
        items.Subtitle = m_subtitle->currentText();
        items.SubtitleMode = m_subtitleMode->currentText();
        items.SubtitleFolder = m_subtitleFolder;
    }

    const TComposeResult result =
        ComposeFormatSettings(m_main->FormatSettings(), items, m_main->OutputFolder());
    // The settings are written back even on failure, so the composition's changes stay in the main
    // window while this window stays open.
    m_main->FormatSettings() = result.Settings;
    // On failure the message is shown and the window stays open for correction.
    if (!result.Ok()) {
        QMessageBox::information(this, QStringLiteral("提示"), result.Message);
        return;
    }
    accept();
}

bool TForm8::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, event);
    for (QLineEdit *edit : m_clipEdits) {
        if (watched != edit)
            continue;
        const auto *key = static_cast<QKeyEvent *>(event);
        const int k = key->key();
        // A digit is one typed character from "0" to "9", so keypad digits count, while letters
        // and punctuation do not.
        const bool digit = key->text().size() == 1 && key->text()[0] >= QLatin1Char('0') &&
                           key->text()[0] <= QLatin1Char('9');
        // Moving between fields and lone modifier presses are not typing.
        const bool navigation = k == Qt::Key_Tab || k == Qt::Key_Backtab || k == Qt::Key_Left ||
                                k == Qt::Key_Right || k == Qt::Key_Home || k == Qt::Key_End ||
                                k == Qt::Key_Shift || k == Qt::Key_Control || k == Qt::Key_Alt ||
                                k == Qt::Key_Meta;
        const bool allowed =
            digit || k == Qt::Key_Backspace || k == Qt::Key_Return || k == Qt::Key_Enter;
        // Returning false lets the edit handle the key itself.
        if (allowed || navigation)
            return false;
        // Any other key shows the notice and is swallowed, so it never reaches the edit.
        QMessageBox::information(this, QStringLiteral("提示"),
                                 QStringLiteral("对不起，这里只能输入数字！"));
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// The options window: ten value lists with their presets for the chosen format index, the
// picture effects, the clip range and the confirmation that composes the format settings.
#pragma once

#include "ffmpegvcl.h"
#include "presets.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class TForm1;
class TForm7;
struct AVFormatContext;

class TForm8 : public QDialog
{
    Q_OBJECT
public:
    explicit TForm8(TForm1 *main);

    void SetCatalogue(TForm7 *catalogue) { m_catalogue = catalogue; }
    // Before the dialogue: the clip box unchecked, usable only when adding one file.
    void PrepareClipBox(bool usable);
    QComboBox *List(TChoiceList list) const { return m_lists[list]; }
    QCheckBox *ClipBox() const { return m_clipBox; }
    QLineEdit *ClipEdit(int index) const { return m_clipEdits[index]; } // 0..2 start, 3..5 stop
    QString DurationText() const { return m_durationText; }
    QString MediaKind() const { return m_mediaKind; }
    // The track lists: "音轨" (shown for a source with more than one audio track), "字幕" (shown
    // when the source has subtitle tracks or subtitle files beside it) and the subtitle choice.
    QComboBox *AudioTrackList() const { return m_audioTrack; }
    QComboBox *SubtitleList() const { return m_subtitle; }
    QComboBox *SubtitleModeList() const { return m_subtitleMode; }
    // "确定": composes the choices; closes the dialogue when they are valid.
    void Confirm();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void clearChoices();
    void fillPresets();
    void readDuration();
    void fillTracks(const AVFormatContext *context, const QString &source);
    void setVideoControlsEnabled(bool enabled);
    void setList(TChoiceList list, const TListChoice &choice);
    void encoderChanged();

    TForm1 *m_main;
    TForm7 *m_catalogue = nullptr;
    TFFmpegVCL m_engine; // only opens a source to read its duration
    QLineEdit *m_source = nullptr;
    QComboBox *m_lists[ChoiceListCount] = {};
    QCheckBox *m_hflip = nullptr;
    QCheckBox *m_vflip = nullptr;
    QCheckBox *m_negate = nullptr;
    QCheckBox *m_keepInterlace = nullptr;
    QCheckBox *m_clipBox = nullptr;
    QLineEdit *m_clipEdits[6] = {};
    QString m_mediaKind = QStringLiteral("Vedio");
    QString m_discTarget;
    QString m_durationText;
    QWidget *m_trackGroup = nullptr;
    QComboBox *m_audioTrack = nullptr;
    QComboBox *m_subtitle = nullptr;
    QComboBox *m_subtitleMode = nullptr;
    QString m_subtitleFolder;
};

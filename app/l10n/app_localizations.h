#pragma once
// The component's localisation: Chinese or English. Screens pick a text with
// AppLocalizations::pick(zh, en) (or ask isChinese()). The delegate loads the
// one for a language code; start-up resolves the setting with
// resolveLanguage. UI thread for current()/setCurrent(); the rest is pure.

#include <QString>

#include <cerrno>
#include <optional>

#include "app/constants/language.h"

class AppLocalizations {
public:
    virtual ~AppLocalizations() = default;
    virtual QString localeName() const = 0;
    virtual bool isChinese() const = 0;
    // The application's title and name.
    QString appName() const {
        return pickFor(*this, QStringLiteral("Corvane录音笔"), QStringLiteral("smart recorder"));
    }
    // The start-up's notice of recordings it completed after a crash.
    QString recordingsRecovered(int count) const {
        // The English singular has no number to fill in.
        if (count == 1 && !isChinese()) return QStringLiteral("1 recording that was not saved has been recovered");
        return pickFor(*this, QStringLiteral("已恢复 %1 条未保存完成的录音"),
                       QStringLiteral("%1 recordings that were not saved have been recovered"))
            .arg(count);
    }
    // A delete whose folder could not be removed: the project stays.
    QString deleteFailed() const {
        return pickFor(*this, QStringLiteral("删除失败"), QStringLiteral("Deletion failed"));
    }
    // ... with why, when the failure named it (an errno, FileUtil::writeErrorOf).
    QString deleteFailed(std::optional<int> error) const { return withReason(deleteFailed(), error); }
    // A row whose folder lay outside the project folder: the row went, the
    // folder was left as it is.
    QString deletedLeavingOutsideFolder() const {
        return pickFor(*this, QStringLiteral("已删除记录；其文件夹不在录音文件夹内，未删除"),
                       QStringLiteral("The entry was deleted; its folder lies outside the recordings folder and "
                                      "was left as it is"));
    }
    QString renameFailed(std::optional<int> error) const {
        return withReason(pickFor(*this, QStringLiteral("文件名修改失败"), QStringLiteral("Renaming failed")), error);
    }
    QString exportFailed(std::optional<int> error) const {
        return withReason(pickFor(*this, QStringLiteral("下载失败"), QStringLiteral("Export failed")), error);
    }
    // Several projects asked for, `exported` of them whole.
    QString exportPartlyFailed(int exported, int total, std::optional<int> error) const {
        const QString counted = pickFor(*this, QStringLiteral("下载失败：已导出 %1/%2 个文件"),
                                        QStringLiteral("Export failed: %1 of %2 files exported"))
                                    .arg(exported)
                                    .arg(total);
        if (!error) return counted;
        return counted +
               pickFor(*this, QStringLiteral("（%1）"), QStringLiteral(" (%1)")).arg(writeFailureReason(*error));
    }
    // Why a write failed (an errno), in words a notice can hold.
    QString writeFailureReason(int error) const {
        switch (error) {
            case ENOSPC:
            case EDQUOT:
                return pickFor(*this, QStringLiteral("磁盘空间已满"), QStringLiteral("the disk is full"));
            case EROFS:
                return pickFor(*this, QStringLiteral("磁盘为只读"), QStringLiteral("the disk is read-only"));
            case EACCES:
            case EPERM:
                return pickFor(*this, QStringLiteral("没有权限"), QStringLiteral("permission denied"));
            case EFBIG:
                return pickFor(*this, QStringLiteral("文件过大"), QStringLiteral("the file is too large"));
            case ENAMETOOLONG:
                return pickFor(*this, QStringLiteral("文件名过长"), QStringLiteral("the file name is too long"));
            case EIO:
                return pickFor(*this, QStringLiteral("磁盘读写错误"), QStringLiteral("a disk error"));
            default:
                return pickFor(*this, QStringLiteral("文件无法写入"), QStringLiteral("the file could not be written"));
        }
    }
    // Play pressed on a recording the player refused (a file it cannot read,
    // or no sound output).
    QString recordingCannotBePlayed() const {
        return pickFor(*this, QStringLiteral("录音文件无法播放"), QStringLiteral("The recording cannot be played"));
    }
    // The preferences could not be stored; they are tried again.
    QString preferencesNotSaved(int error) const {
        return pickFor(*this, QStringLiteral("设置未能保存：%1，有空间后将自动重试"),
                       QStringLiteral("The settings could not be saved: %1; they will be saved once there is room"))
            .arg(writeFailureReason(error));
    }
    // A transfer ended because the recorder stopped acknowledging anything.
    QString recorderStoppedAnswering() const {
        return pickFor(*this, QStringLiteral("录音笔已停止响应，传输失败"),
                       QStringLiteral("The recorder stopped responding; the transfer failed"));
    }
    // A transfer ended because the recorder's answers could not be read.
    QString recorderAnswersUnreadable() const {
        return pickFor(*this, QStringLiteral("录音笔应答无法识别，传输失败"),
                       QStringLiteral("The recorder's answers could not be read; the transfer failed"));
    }
    // A transfer ended because the recorder refused to close the file.
    QString recorderRefusedEnd() const {
        return pickFor(*this, QStringLiteral("录音笔拒绝完成传输，传输失败"),
                       QStringLiteral("The recorder refused to finish the transfer; the transfer failed"));
    }
    // A speech service that broke its bounds: live text stops, the recording goes on.
    QString liveTextStopped() const {
        return pickFor(*this, QStringLiteral("实时转写服务异常，已停止实时转写，录音继续"),
                       QStringLiteral("The live transcription service failed; live text has stopped, the "
                                      "recording goes on"));
    }
    // A live session's save that could not write everything.
    QString recordingSaveFailed() const {
        return pickFor(*this, QStringLiteral("保存失败：录音已保留，下次启动时将自动恢复"),
                       QStringLiteral("Saving failed: the recording is kept and will be recovered at the next start"));
    }
    // The host's recorder stopped at a failed write ("disk_full",
    // "file_too_large", anything else a write error).
    QString recordingStopReason(const QString& code) const {
        if (code == QStringLiteral("disk_full"))
            return pickFor(*this, QStringLiteral("磁盘空间已满，录音已停止"),
                           QStringLiteral("The disk is full: the recording stopped"));
        if (code == QStringLiteral("file_too_large"))
            return pickFor(*this, QStringLiteral("录音文件过大，录音已停止"),
                           QStringLiteral("The recording file is too large: the recording stopped"));
        return pickFor(*this, QStringLiteral("录音文件写入失败，录音已停止"),
                       QStringLiteral("Writing the recording failed: the recording stopped"));
    }
    // ... and the save after it succeeded.
    QString recordingWriteStopped(const QString& code) const {
        return recordingStopReason(code) + pickFor(*this, QStringLiteral("，已保存到此刻为止的录音"),
                                                   QStringLiteral(" and was saved up to this point"));
    }
    // A save that failed, after the write failure `code` when there was
    // one, else for the reason of its own write (an errno) when it had one.
    QString recordingSaveFailedAfter(const QString& code, std::optional<int> error = std::nullopt) const {
        if (code.isEmpty() && error)
            return pickFor(*this, QStringLiteral("保存失败（%1）：录音已保留，下次启动时将自动恢复"),
                           QStringLiteral("Saving failed (%1): the recording is kept and will be recovered at the "
                                          "next start"))
                .arg(writeFailureReason(*error));
        if (code.isEmpty()) return recordingSaveFailed();
        return recordingStopReason(code) + pickFor(*this, QStringLiteral("。"), QStringLiteral(". ")) +
               recordingSaveFailed();
    }
    // The start-up's notice of recordings whose recovery failed this time.
    QString recordingsNotRecovered(int count, const QString& reason) const {
        if (count == 1 && !isChinese())
            return QStringLiteral(
                       "1 recording could not be recovered yet: %1. It is kept and recovery will be tried "
                       "again at the next start")
                .arg(reason);
        return pickFor(*this, QStringLiteral("%1 条录音暂未恢复：%2。录音已保留，下次启动时将再次尝试"),
                       QStringLiteral("%1 recordings could not be recovered yet: %2. They are kept and recovery will "
                                      "be tried again at the next start"))
            .arg(QString::number(count), reason);
    }
    // Why recovery failed, for recordingsNotRecovered.
    QString recoveryFailureReason(bool diskFull) const {
        if (diskFull) return pickFor(*this, QStringLiteral("磁盘空间已满"), QStringLiteral("the disk is full"));
        return pickFor(*this, QStringLiteral("文件无法写入"), QStringLiteral("the files could not be written"));
    }
    // A library row of a recording that waits for the next start's recovery.
    QString recordingAwaitingRecovery() const {
        return pickFor(*this, QStringLiteral("录音待恢复：下次启动时将自动恢复"),
                       QStringLiteral("Waiting for recovery: the recording will be recovered at the next start"));
    }
    QString awaitingRecoveryShort() const {
        return pickFor(*this, QStringLiteral("待恢复"), QStringLiteral("Pending"));
    }
    // What a screen reader says when a recording starts and when it ends.
    QString recordingStarted() const {
        return pickFor(*this, QStringLiteral("录音已开始"), QStringLiteral("Recording started"));
    }
    QString recordingEnded() const {
        return pickFor(*this, QStringLiteral("录音已结束"), QStringLiteral("Recording ended"));
    }
    // What a screen reader calls the translation's swap of its two
    // languages and the recorder card's switch to another recorder (both
    // show "切换" / "switch").
    QString swapLanguages() const {
        return pickFor(*this, QStringLiteral("交换翻译语言"), QStringLiteral("Swap the languages"));
    }
    QString switchRecorder() const {
        return pickFor(*this, QStringLiteral("切换设备"), QStringLiteral("Switch recorder"));
    }

    // The localisation in use; Chinese until start-up chooses.
    static const AppLocalizations& current();
    static void setCurrent(const AppLocalizations& localizations);
    // The Chinese text under the Chinese localisation, else the English one.
    static QString pick(const QString& zh, const QString& en) { return pickFor(current(), zh, en); }
    static QString pickFor(const AppLocalizations& l, const QString& zh, const QString& en) {
        return l.isChinese() ? zh : en;
    }

private:
    // "<failed>：<reason>" when there is a reason.
    QString withReason(const QString& failed, std::optional<int> error) const {
        if (!error) return failed;
        return failed + pickFor(*this, QStringLiteral("：%1"), QStringLiteral(": %1")).arg(writeFailureReason(*error));
    }
};

class AppLocalizationsZh : public AppLocalizations {
public:
    QString localeName() const override { return QStringLiteral("zh"); }
    bool isChinese() const override { return true; }
};

class AppLocalizationsEn : public AppLocalizations {
public:
    QString localeName() const override { return QStringLiteral("en"); }
    bool isChinese() const override { return false; }
};

class AppLocalizationsDelegate {
public:
    // The localisation of a supported language code ("zh_TW", "en-GB" or
    // "zh"; deprecated codes count as their current ones); nullptr for any
    // other.
    static const AppLocalizations* load(const QString& localeCode);
    // "zh_TW" -> "zh"; "iw" -> "he" and the other deprecated codes.
    static QString languageOf(const QString& localeCode);
};

// The UI language: the preference code ("system", "zh", "en"; anything else
// counts as "system"), and for "system" the OS locale name ("zh_CN"):
// Chinese for a Chinese locale, English for every other.
Language resolveLanguage(const QString& preferenceCode, const QString& systemLocaleName);

#pragma once
// A reviewable project: its database row, a folder under the support
// folder, and file records with their files — one "ast_original" record per
// given text (an empty text leaves the file missing), one "ast_translation"
// and, when asked, a short tone as "mono_wav".

#include <QDir>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/models/quarn/quarn_util.h"
#include "app/utils/file_util.h"
#include "tests/app/services/player/wav_fixture.h"
#include "tests/support/await_task.h"

struct ReviewSeed {
    QString name = "meeting";
    QString fileId = "f-meeting";
    QString scene = "transcribe";
    QString summary = "some text";
    std::int64_t durationMs = 60'000;
    std::vector<std::string> originals;
    std::string translation;
    bool withWav = true;
};

// `folder` names the project's folder under "<support>/file".
inline quarn::ProjectInfo seedReviewProject(const ReviewSeed& seed, const QString& folder) {
    quarn::ProjectInfo p;
    p.fileName = seed.name;
    p.fileId = seed.fileId;
    p.scene = seed.scene;
    p.summary = seed.summary;
    p.duration = seed.durationMs;
    p.path = FileUtil::supportDir() + "/file/" + folder;
    EXPECT_TRUE(QDir().mkpath(p.path));
    EXPECT_TRUE(awaitTask(QuarnUtil::insertProject(p)));
    auto add = [&](const QString& name, const QString& type, std::optional<QString> audio, std::optional<QString> json,
                   const std::string& text) {
        quarn::FileInfo f;
        f.fileName = name;
        f.projectInfoId = p.id;
        f.filePath = p.path + "/" + name;
        f.fileType = type;
        f.audioType = audio;
        f.jsonType = json;
        f.duration = seed.durationMs;
        QFile out(f.filePath);
        if (!text.empty() && out.open(QIODevice::WriteOnly)) out.write(text.data(), qint64(text.size()));
        out.close();
        EXPECT_TRUE(awaitTask(QuarnUtil::insertFileInfo(p, f)));
    };
    const bool one = seed.originals.size() == 1;
    for (size_t i = 0; i < seed.originals.size(); ++i)
        add(one ? QString("ast_original.json") : QString("ast_original%1.json").arg(i), "json", std::nullopt,
            QString("ast_original"), seed.originals[i]);
    add("ast_translation.json", "json", std::nullopt, QString("ast_translation"), seed.translation);
    if (seed.withWav) {
        add("mono.wav", "audio", QString("mono_wav"), std::nullopt, "");
        writeWav((p.path + "/mono.wav").toStdString(), toneSamples({{400, 0.1}}));
    }
    return p;
}

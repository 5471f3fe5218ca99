#pragma once
// The request records of a speech session. They are written flattened into
// one JSON object, keys in the order the service documents; an absent
// optional value leaves its key out (never null). The constant values are the
// only ones this application sends. Pure values, any thread.

#include <QString>

#include <optional>

#include "app/models/struct/json_read.h"

struct EngineOptimizationParams {
    qint64 engSegMax = 120;
    qint64 engSegMin = 20;
    std::optional<double> engSegWeight;  // translation only
    void writeTo(JsonRead::Json& object) const;
};

// Speech synthesis of the translation.
struct SynthesisParams {
    bool useTts = true;
    qint64 ttsSpeed = 50;
    qint64 ttsVolume = 50;
    qint64 ttsPitch = 50;
    void writeTo(JsonRead::Json& object) const;
};

struct TranslationParams {
    std::optional<QString> targetLang;
    QString transType = QStringLiteral("normal");
    qint64 transStrategy = 2;
    bool transNeedSplitParagraph = true;
    void writeTo(JsonRead::Json& object) const;
    JsonRead::Json toJson() const;

    static TranslationParams to(std::optional<QString> targetLang);
};

struct AstBaseRequestParams {
    QString lang = QStringLiteral("cn");
    std::optional<qint64> languageType;
    QString audioEncode = QStringLiteral("opus-wb");
    qint64 samplerate = 16000;
    EngineOptimizationParams engine;
    std::optional<SynthesisParams> synthesis;

    // Its own keys, then the engine's, then the synthesis keys when present.
    JsonRead::Json toJson() const;

    // Plain recognition; a project without a source language speaks "cn".
    static AstBaseRequestParams transcription(const std::optional<QString>& srcLanguage,
                                              std::optional<qint64> languageType);
    // Recognition with the translation's segment weight and speech synthesis.
    static AstBaseRequestParams translation(const std::optional<QString>& srcLanguage,
                                            std::optional<qint64> languageType);
};

// The body of the session request: {"params": {...}}, with the translation's
// keys appended to the same object when given.
JsonRead::Json astRequestBody(const AstBaseRequestParams& params, const std::optional<TranslationParams>& translation);

/*
 * Builds the JSON body that opens a speech session. The factories transcription, translation and
 * to fill the records, whose writeTo methods add their keys to an object owned by the caller, and
 * astRequestBody wraps the result under "params". Because the records share one flat object, their
 * key names must stay distinct, or a later record would overwrite an earlier one's value.
 */
#include "app/models/kiv/ast_request.h"

using Json = JsonRead::Json;

void EngineOptimizationParams::writeTo(Json& object) const {
    object["eng_seg_max"] = engSegMax;
    object["eng_seg_min"] = engSegMin;
    // Set by the translation factory; plain transcription leaves the key out.
    if (engSegWeight) object["eng_seg_weight"] = *engSegWeight;
}

void SynthesisParams::writeTo(Json& object) const {
    object["use_tts"] = useTts;
    object["tts_speed"] = ttsSpeed;
    object["tts_volume"] = ttsVolume;
    object["tts_pitch"] = ttsPitch;
}

void TranslationParams::writeTo(Json& object) const {
    if (targetLang) object["target_lang"] = targetLang->toStdString();
    object["trans_type"] = transType.toStdString();
    object["trans_strategy"] = transStrategy;
    object["trans_need_split_paragraph"] = transNeedSplitParagraph;
}

// The same keys as writeTo, but in an object of their own.
Json TranslationParams::toJson() const {
    Json object = Json::object();
    writeTo(object);
    return object;
}

TranslationParams TranslationParams::to(std::optional<QString> targetLang) {
    TranslationParams p;
    p.targetLang = std::move(targetLang);
    return p;
}

Json AstBaseRequestParams::toJson() const {
    Json object = Json::object();
    object["lang"] = lang.toStdString();
    object["audio_encode"] = audioEncode.toStdString();
    object["samplerate"] = samplerate;
    if (languageType) object["language_type"] = *languageType;
    // Adds to the same object instead of nesting, so the engine's keys sit beside "lang".
    engine.writeTo(object);
    if (synthesis) synthesis->writeTo(object);
    return object;
}

// An absent and an empty source language both keep the default "cn".
AstBaseRequestParams AstBaseRequestParams::transcription(const std::optional<QString>& srcLanguage,
                                                         std::optional<qint64> languageType) {
    AstBaseRequestParams p;
    if (srcLanguage && !srcLanguage->isEmpty()) p.lang = *srcLanguage;
    p.languageType = languageType;
    return p;
}

// Starts from transcription, so the language fallback holds here too.
AstBaseRequestParams AstBaseRequestParams::translation(const std::optional<QString>& srcLanguage,
                                                       std::optional<qint64> languageType) {
    AstBaseRequestParams p = transcription(srcLanguage, languageType);
    p.engine.engSegWeight = 0.02;
    p.synthesis = SynthesisParams{};
    return p;
}

Json astRequestBody(const AstBaseRequestParams& params, const std::optional<TranslationParams>& translation) {
    Json object = params.toJson();
    // Comes last, which puts the translation's keys after the recognition and synthesis keys.
    if (translation) translation->writeTo(object);
    return Json{{"params", std::move(object)}};
}

/*
 * Sets up the shared review controller with a transcription state, which the base owns and this
 * class refers to.
 */
#include "app/pages/detail_transcribe/detail_transcribe_logic.h"

DetailTranscribeLogic::DetailTranscribeLogic(const QVariant& routeArgument)
    : ReviewLogic(kTag, QStringLiteral("transcribe"), std::make_unique<DetailTranscribeState>(routeArgument)),
      state(reviewState()) {}

void DetailTranscribeLogic::logFileInfos() {
    // Starts as an array, so a project without files logs [] and not null.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& file : state.fileInfos) list.push_back(file.toJson());
    info("fileInfos loaded: " + QString::fromStdString(list.dump()));
}

#include "moc_detail_transcribe_logic.cpp"

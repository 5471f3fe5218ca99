#pragma once
// A live translation as the user starts it: the live transcription's
// fixture (real database, cloud simulator with its speech service, fake
// network probe, the host's audio channel on the test script's PulseAudio)
// with the translation card pressed instead. The screen builds the
// controller. Needs PULSE_SERVER.

#include "app/pages/record_translation/record_translation_page.h"
#include "tests/app/pages/record_transcribe/session_fixture.h"

namespace record_translation {

using home_cards::memberData;
using record_transcribe::SessionTest;
using Json = nlohmann::ordered_json;

class TranslationTest : public SessionTest {
protected:
    void TearDown() override {
        if (harness && translation()) router().replaceAll(route::home);
        SessionTest::TearDown();
    }

    RecordTranslationLogic* translation() const { return fw::Registry::instance().find<RecordTranslationLogic>(); }
    RecordTranslationPage* translationPage() const {
        return frame() ? qobject_cast<RecordTranslationPage*>(frame()->page()) : nullptr;
    }

    // From the card to a running session. With live text its one speech
    // session is open once this returns.
    RecordTranslationLogic* startTranslation(bool live, live::Timings timings = {}, const QString& target = "en",
                                             QString mode = "meeting") {
        RecordTranslationLogic::defaultTimings() = timings;
        openHome();
        logic()->state.translationRealTime.set(live);
        logic()->checkTranslationRecorderMode(mode);
        logic()->state.otherLanguageCode.set(target);
        const int asts = astRequests();
        press(CardType::translation);
        if (!waitRoute(route::recordTranslation)) return nullptr;
        flush();
        RecordTranslationLogic* s = translation();
        if (!s) return nullptr;
        awaitTask(s->initProjectAndJsonInfo());
        if (!QTest::qWaitFor([&] { return translationPage() && translationPage()->contentShown(); }, 5000))
            return nullptr;
        if (live && !QTest::qWaitFor([&] { return astRequests() == asts + 1 && sim().speech().openNow() == 1; }, 10000))
            return nullptr;
        settle();
        return s;
    }
    // The bodies of the speech requests, in order.
    std::vector<std::string> astBodies() const {
        std::vector<std::string> out;
        for (const auto& r : usage->sim().received())
            if (r.path == kAst) out.push_back(r.body);
        return out;
    }
    bool waitPcm(std::int64_t bytes) {
        return QTest::qWaitFor([&] { return translation() && translation()->totalPcmBytes() >= bytes; }, 15000);
    }
    std::int64_t translationProjectId() const { return translation() ? translation()->state.projectDbId : 0; }
};

}  // namespace record_translation

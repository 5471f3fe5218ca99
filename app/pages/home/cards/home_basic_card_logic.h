#pragma once
// The shared controller of the two home feature cards: the user's choices
// (modes, languages, direction, the real-time switches) as observables that
// outlive every route (registered permanently; never written to the
// preferences), and the flows the cards run: the start flow (network and
// membership checks, project creation, the session route), the real-time
// switch, the switches' membership start-up (initSwitch), the automatic
// restart after a session stopped at its maximum length, and the cards'
// usage events. UI thread only; the flows are QCoro tasks that never block.

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>
#include <nlohmann/json.hpp>

#include "app/framework/controller.h"
#include "app/framework/observable.h"

enum class RecorderMode { meeting, media };
QString recorderModeName(RecorderMode mode);

struct RecorderModeState {
    RecorderMode mode;
    QString label;
};

enum class CardType { transcribe, translation };

struct HomeBasicCardState {
    fw::Observable<QString> transcribeMode{QStringLiteral("meeting")};
    fw::Observable<QString> transcribeModeLabel{QStringLiteral("会议模式")};
    fw::Observable<QString> translationMode{QStringLiteral("meeting")};
    fw::Observable<QString> translationModeLabel{QStringLiteral("会议模式")};
    fw::Observable<QString> transcribeLanguageCode;
    fw::Observable<QString> transcribeLanguageLabel;
    fw::Observable<QString> transcribeLanguageGroup;
    std::optional<int> transcribeLanguageType;  // plain: nothing shows it
    fw::Observable<bool> transcribeRealTime{false};
    fw::Observable<bool> srcLanguageFirst{true};
    fw::Observable<QString> srcLanguageLabel;
    fw::Observable<QString> srcLanguageCode;
    fw::Observable<QString> otherLanguageLabel;
    fw::Observable<QString> otherLanguageCode;
    fw::Observable<bool> translationRealTime{false};
};

class HomeBasicCardLogic : public fw::Controller {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    HomeBasicCardState state;
    fw::Observable<QString> selectedCardType;  // "transcribe", "translation" or empty

    // The registered controller, registered permanently first if needed.
    static HomeBasicCardLogic* ensure();

    static QString cardTypeName(CardType type);
    // "transcribe_card" / "translation_card".
    static QString logTag(CardType type);
    // The session route a card opens.
    static QString sessionRoute(CardType type);

    void onInit() override;

    // Both switches from the membership's "ast" benefit; unchanged when the
    // request fails or the reply has no membership data.
    QCoro::Task<void> initSwitch();
    // The translation list's fixed source language into the state.
    void initTranslationSrcLanguageInfo();
    // Meeting first; labels in the UI language.
    static std::vector<RecorderModeState> getRecorderModeStateList();
    void checkTranscribeRecorderMode(const QString& mode) { state.transcribeMode.set(mode); }
    void checkTranscribeRecorderLabel(const QString& label) { state.transcribeModeLabel.set(label); }
    void checkTranslationRecorderMode(const QString& mode) { state.translationMode.set(mode); }
    void checkTranslationRecorderLabel(const QString& label) { state.translationModeLabel.set(label); }
    void translationCardLabelChecked() { state.srcLanguageFirst.set(!state.srcLanguageFirst()); }

    // A card's own real-time switch (R).
    fw::Observable<bool>& realTime(CardType type);

    // One start flow at a time across both cards: while a lease lives, a
    // press of either start button is ignored. Null when one is held.
    using StartLease = std::shared_ptr<void>;
    StartLease tryBeginStart();
    bool startFlowRunning() const { return !m_startLease.expired(); }

    // A press of a card's start button: runs the start flow unless one is
    // running; false when the press is ignored.
    bool pressStart(CardType type);
    // The start flow itself; `lease` is held until it ends.
    QCoro::Task<void> startRecordOrTrans(CardType type, StartLease lease);
    // Creates the project and replaces the route stack with the session.
    QCoro::Task<void> startRecord(CardType type);
    // The automatic restart: startRecord without the checks, `lease` held.
    QCoro::Task<void> restartRecord(CardType type, StartLease lease);

    // A toggle of a card's real-time switch to `wanted`.
    QCoro::Task<void> switchRealTime(CardType type, bool wanted);

    // Whether the current route entry asks this card for an automatic
    // restart ({"autoRestart": true, "from": its session route}). True only
    // once per route entry: the request is consumed.
    bool takeAutoRestart(CardType type);
    // What the restart does before its delay: remove the stopped session's
    // controller (the component's wiring in app/main sets it once, as the
    // sessions' controllers lie beyond this folder; nothing by default; an
    // empty function takes it back).
    using SessionControllerRemover = std::function<void(CardType)>;
    static void setSessionControllerRemover(SessionControllerRemover remover);
    static void removeOldSessionController(CardType type);

    // The listener through which a loaded membership reaches the cards: a
    // controller registered then starts initSwitch itself (onInit); an
    // existing one is asked again, as its switches predate the membership.
    // The component's wiring hands it to LoginSessionManager.
    static std::function<void()> membershipListener();

    // A card's usage event with the account, "os1" and the selected
    // recorder's SN (empty without one).
    static void report(const QString& id, const Json& extraFields = {});

private:
    std::weak_ptr<void> m_startLease;
    int m_consumedRestartEntry = 0;
};

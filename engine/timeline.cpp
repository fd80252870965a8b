#include "engine/timeline.h"

#include <cmath>

#include "params/portable_math.h"
#include "params/settings.h"

void resetTimeline(Timeline& timeline) {
    timeline.wasRunning = false;
    timeline.armed = false;
    timeline.dropPhase = false;
    timeline.headingForDrop = false;
    timeline.held = false;
}

void stepTimeline(Timeline& tl, SliceTimeline& s, const EngineSettings& settings, double hostPosition, bool hostPlaying,
                  int32_t frames, double samplesPerBeat) {
    const bool phraseMode = settings.trigger != 1 && settings.trigger != 2;
    const bool manualMode = settings.trigger == 1;
    const bool fire = settings.fire != 0;
    const double build = settings.build;
    const double gap = settings.gap;

    s.position = (phraseMode || hostPlaying) ? hostPosition : tl.clockPosition;
    s.duration = static_cast<double>(frames) / samplesPerBeat;
    s.beatFrames = samplesPerBeat;
    tl.clockPosition = s.position + s.duration;
    s.running = hostPlaying || !phraseMode;
    s.dropNow = false;
    s.resetInputEffects = false;
    s.buildStartsInSlice = false;
    s.hypeFactor = 0.3f + 0.7f * settings.hype;

    if (!s.running) {
        if (tl.wasRunning) {
            tl.held = true;
            tl.heldDrop = tl.headingForDrop;
            tl.heldDropPosition = tl.headingDropPosition;
            tl.heldDropPhase = tl.dropPhase;
        }
        tl.headingForDrop = false;
        tl.dropPhase = false;
        tl.wasRunning = false;
        tl.armed = false;
        tl.previousFire = fire;
        tl.expectedPosition = s.position + s.duration;
        s.resetInputEffects = true;
        s.relative = kNoDrop;
        s.relativeEnd = kNoDrop;
        s.scheduleMode = 0;
        s.inBuild = false;
    } else {
        if (tl.wasRunning && (s.position < tl.expectedPosition - 0.001 || s.position > tl.expectedPosition + 0.5)) {
            // The transport jumped (a loop, a locate): the drop phase and the
            // input effects start over; a manual arming survives. A drop phase
            // cut short still lets go of a latched "Fire", as its end would.
            if (tl.dropPhase && manualMode) tl.fireReleaseRequest.store(true);
            tl.dropPhase = false;
            s.resetInputEffects = true;
        }
        // Back from a stop of at most one block (released by the engine
        // after a longer one) where the transport would have been: the drop
        // phase goes on, and a drop whose bar line passed meanwhile lands in
        // this slice if it is still inside the drop's bar.
        bool landHeldDrop = false;
        double pressedAt = s.position;
        if (!tl.wasRunning && tl.held) {
            const bool sameStream =
                s.position >= tl.expectedPosition - 0.001 && s.position <= tl.expectedPosition + 0.5;
            if (sameStream) {
                if (tl.heldDropPhase) tl.dropPhase = true;
                const double late = s.position - tl.heldDropPosition;
                landHeldDrop = tl.heldDrop && late >= -1e-6 && late < 4.0;
            }
            tl.held = false;
        }
        tl.expectedPosition = s.position + s.duration;
        tl.wasRunning = true;

        if (!manualMode) {
            // Before bar 1 (a song's pickup, a host's pre-roll) the next drop
            // is the first one of a song that starts on bar 1.
            const double phrase = settings.phrase;
            const double phrasesDone = s.position < 0.0 ? 0.0 : pm::exactFloor(s.position / phrase + 1e-9);
            s.relative = s.position - phrase * (phrasesDone + 1.0);
            s.scheduleMode = 1;
        } else {
            // An armed drop the position has already passed (a locate beyond
            // it, or time spent in another mode) can never fall: it is let go,
            // and so is "Fire", so that the next press arms afresh.
            if (tl.armed && s.position - tl.armedDropPosition >= 0.0) {
                tl.armed = false;
                tl.fireReleaseRequest.store(true);
            }
            // A press counts where it was made. A control that changes at a
            // block start reaches the timeline at the next slice start, up to
            // a slice later: on a bar line it still arms that bar line, and
            // the slice's window reaches back to the press, so that the
            // build's first events fire.
            if (fire && !tl.previousFire && !tl.armed) {
                pressedAt = s.position - static_cast<double>(tl.controlsLateFrames) / samplesPerBeat;
                tl.armed = true;
                tl.armedDropPosition = std::ceil(pressedAt / 4.0 - 1e-6) * 4.0 + build;
            }
            if (tl.armed) {
                s.relative = pressedAt - tl.armedDropPosition;
                s.scheduleMode = 2;
            } else {
                s.relative = kNoDrop;
                s.scheduleMode = 1;
            }
        }
        tl.previousFire = fire;

        s.relativeEnd = s.relative + s.duration;
        const bool reachesBack = pressedAt != s.position;
        if (reachesBack) s.relativeEnd = (s.position - tl.armedDropPosition) + s.duration;
        tl.barsToDrop.store(static_cast<float>(-s.relative / 4.0), std::memory_order_relaxed);
        s.inBuild = -build <= s.relative && s.relative < 0.0;
        // A build as long as the phrase starts exactly on the phrase line, where
        // the relative beat wraps to -build itself: the shifted crossing catches it.
        s.buildStartsInSlice = crossesBeat(s.relative, s.relativeEnd, -build);

        // The end of a slice that stops exactly on the bar line can come out a
        // hair below it (2e-15 at 48 kHz and 128 BPM); the next slice then starts
        // a whole phrase ahead and the drop would be lost. The same tolerance as
        // the phrase boundary puts the drop in the slice that reaches it.
        // At a tempo where one slice outlasts the whole build, the slice that
        // reaches the drop starts before the build: it still holds the drop.
        if (s.relative > kNoDrop && s.relative < 0.0 && 0.0 <= s.relativeEnd + 1e-9) {
            s.dropNow = true;
            tl.dropPhase = true;
            tl.dropPosition = reachesBack ? tl.armedDropPosition : s.position - s.relative;
            if (manualMode) tl.armed = false;
        } else if (landHeldDrop) {
            s.dropNow = true;
            tl.dropPhase = true;
            tl.dropPosition = tl.heldDropPosition;
        }
        tl.headingForDrop = s.inBuild && !s.dropNow;
        tl.headingDropPosition = s.position - s.relative;
    }

    s.dropPhase = tl.dropPhase;
    s.sinceDrop = -1.0;
    s.sinceDropEnd = -1.0;
    if (tl.dropPhase) {
        const double since = s.position - tl.dropPosition;
        if (since > 8.0) {
            tl.dropPhase = false;
            s.dropPhase = false;
            if (manualMode) tl.fireReleaseRequest.store(true);
        } else {
            // A drop landed late still starts its events from the drop itself.
            s.sinceDrop = s.dropNow && since > 0.0 ? 0.0 : since;
            s.sinceDropEnd = since + s.duration;
        }
    }

    const bool dropShown = s.dropPhase && s.sinceDrop < 4.0;
    int32_t status;
    int32_t step;
    if (s.inBuild) {
        s.inGap = gap > 0.0 && s.relative >= -gap;
        status = dropShown ? kStatusDrop : (s.inGap ? kStatusGap : kStatusBuilding);
        s.buildProgress = static_cast<float>(s.relative / build + 1.0);
        const int32_t t = static_cast<int32_t>(s.buildProgress * 32.0f);
        step = dropShown ? 33 : (t < 31 ? t : 31) + 1;
        s.curvedProgress = pm::pow(s.buildProgress, settings.curve);
    } else {
        s.inGap = false;
        status = dropShown ? kStatusDrop : s.scheduleMode;
        step = dropShown ? 33 : 0;
        s.buildProgress = 0.0f;
        s.curvedProgress = 0.0f;
    }
    tl.status.store(status, std::memory_order_relaxed);
    tl.progressStep.store(step, std::memory_order_relaxed);
}

TimelineSnapshot makeSnapshot(const SliceTimeline& s, const EngineSettings& settings, double samplesPerBeat) {
    TimelineSnapshot snap;
    snap.running = s.running;
    snap.inBuild = s.inBuild;
    snap.inGap = s.inBuild && s.inGap;
    snap.dropNow = s.dropNow;
    snap.dropPhase = s.dropPhase;
    snap.relative = s.relative;
    snap.relativeEnd = s.relativeEnd;
    snap.sinceDrop = s.sinceDrop;
    snap.sinceDropEnd = s.sinceDropEnd;
    snap.build = settings.build;
    snap.gap = settings.gap;
    snap.samplesPerBeat = samplesPerBeat;
    snap.position = s.position;
    snap.duration = s.duration;
    snap.buildProgress = s.buildProgress;
    snap.key = settings.key;
    snap.scale = settings.scale;
    snap.seed = settings.seed;
    snap.beatFrames = s.beatFrames;
    snap.transportMoved = s.resetInputEffects;
    return snap;
}

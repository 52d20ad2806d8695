// Plans whose channels differ: a split plan keeps the left (or mid)
// channel in the plan's own stages and preamp, so that every function that
// takes one setting for both channels works unchanged on ChannelOf.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "host/presets/preset_plan.h"

// Takes a plan apart into channels and puts plans together channel by channel. An unsplit plan
// holds one chain that stands for both channels; the first change aimed at a single channel copies
// that chain to the right side, and from then on the two grow apart. Stages and preamps go in
// through the same target rule, which merging reuses. Checks and markers work on one-channel plans
// taken out again, which carry neither warnings nor the mid/side flag.
EqPlan ChannelOf(const EqPlan& plan, int channel) {
    EqPlan one;
    if (!plan.split || channel == 0) {
        one.stages = plan.stages;
        one.preampDb = plan.preampDb;
        one.preampOrigin = plan.preampOrigin;
    } else {
        one.stages = plan.right.stages;
        one.preampDb = plan.right.preampDb;
        one.preampOrigin = plan.right.preampOrigin;
    }
    return one;
}

void SplitChannels(EqPlan* plan) {
    if (plan->split) return;
    plan->split = true;
    plan->right.stages = plan->stages;
    plan->right.preampDb = plan->preampDb;
    plan->right.preampOrigin = plan->preampOrigin;
}

void AddStageTo(EqPlan* plan, int target, const EqStage& stage) {
    // Split before adding: done afterwards, the copy would hand the right channel a stage meant
    // for the left alone.
    if (target != BothChannels) SplitChannels(plan);
    if (target != 1) plan->stages.push_back(stage);
    if (plan->split && target != 0) plan->right.stages.push_back(stage);
}

namespace {

void AddPreamp(double* sum, std::string* origin, double db, const std::string& where) {
    const double total = *sum + db;
    // Negated so that a NaN total is refused too; the sum is still untouched when this throws.
    if (!(std::fabs(total) <= PresetPreampLimitDb)) {
        char text[160];
        std::snprintf(text, sizeof text, "the preamps add up to %g dB, outside -%g to %g dB", total,
                      PresetPreampLimitDb, PresetPreampLimitDb);
        throw std::runtime_error(where + ": " + text);
    }
    *sum = total;
    if (origin->empty()) *origin = where;
}

}  // namespace

void AddPreampTo(EqPlan* plan, int target, double db, const std::string& where) {
    if (target != BothChannels) SplitChannels(plan);
    if (target != 1) AddPreamp(&plan->preampDb, &plan->preampOrigin, db, where);
    if (plan->split && target != 0) AddPreamp(&plan->right.preampDb, &plan->right.preampOrigin, db, where);
}

void MergePlan(EqPlan* into, const EqPlan& from, int target) {
    into->warnings.insert(into->warnings.end(), from.warnings.begin(), from.warnings.end());
    if (from.midSide) into->midSide = true;
    for (int c = 0; c < 2; ++c) {
        if (target != BothChannels && target != c) continue;
        if (!from.split && c == 1 && target == BothChannels) continue;  // both channels got it with c = 0
        const EqPlan part = ChannelOf(from, c);
        // An unsplit source merged into channel 1 gives its shared chain to the right only; a
        // split source merged into both keeps each side on its own channel.
        const int to = from.split || target != BothChannels ? c : BothChannels;
        for (const EqStage& s : part.stages) AddStageTo(into, to, s);
        // Skipping zero avoids recording an origin for a preamp that adds nothing, or splitting
        // the target for it.
        if (part.preampDb != 0.0) AddPreampTo(into, to, part.preampDb, part.preampOrigin);
    }
}

size_t StageCount(const EqPlan& plan) { return plan.stages.size() + (plan.split ? plan.right.stages.size() : 0); }

void RequireSomeFilterInChannels(const EqPlan& before, const EqPlan& after, const std::string& name) {
    if (!after.split) {
        RequireSomeFilter(before, after, name);
        return;
    }
    // One channel passing is enough: the left's error is dropped, and the caller sees an error
    // only if the right fails as well.
    try {
        RequireSomeFilter(ChannelOf(before, 0), ChannelOf(after, 0), name);
    } catch (const std::runtime_error&) {
        RequireSomeFilter(ChannelOf(before, 1), ChannelOf(after, 1), name);
    }
}

size_t LongestChannel(const EqPlan& plan) {
    return plan.split ? std::max(plan.stages.size(), plan.right.stages.size()) : plan.stages.size();
}

// Building the blocks converts every stage, so this throws when a channel cannot be converted at
// this rate.
std::vector<BandMarker> PlanMarkers(const EqPlan& plan, double sampleRate) {
    if (!plan.split) return BuildBlocks(plan, sampleRate).markers;
    std::vector<BandMarker> out;
    for (int c = 0; c < 2; ++c) {
        const char* lead = plan.midSide ? (c == 0 ? "M: " : "S: ") : (c == 0 ? "L: " : "R: ");
        for (BandMarker m : BuildBlocks(ChannelOf(plan, c), sampleRate).markers) {
            m.label = lead + m.label;
            out.push_back(std::move(m));
        }
    }
    return out;
}

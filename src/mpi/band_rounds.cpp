#include "mpi/band_rounds.h"

#include "parallel/worker_pool.h"
#include "storage/work_words.h"
#include "thresholding/passes.h"
#include "thresholding/plane_layout.h"

void count_band_touching(const band_planes &band, uint64_t counts[2]) {
    unsigned long side_by_side = 0;
    unsigned long one_above_other = 0;
    if (band.planes.candidates != nullptr && !band.planes.across) {
        count_touching_words(band.planes, &side_by_side, &one_above_other);
    }
    counts[0] = side_by_side;
    counts[1] = one_above_other;
}

bool bands_lie_across(const uint64_t *counts, long bands) {
    unsigned long side_by_side = 0;
    unsigned long one_above_other = 0;
    for (long b = 0; b < bands; b++) {
        side_by_side += counts[2 * b];
        one_above_other += counts[2 * b + 1];
    }
    return touching_lies_across(side_by_side, one_above_other);
}

void choose_bands_layout(band_parts *parts, const border_link &link) {
    uint64_t counts[2] = {0, 0};
    for (long i = 0; i < parts->count; i++) {
        uint64_t part_counts[2];
        count_band_touching(parts->part[i], part_counts);
        counts[0] += part_counts[0];
        counts[1] += part_counts[1];
    }
    uint64_t *every;
    alloc_words(&every, 2 * link.bands);
    link.gather(link.context, counts, 2, every);
    const bool across = bands_lie_across(every, link.bands);
    disalloc_words(every);
    if (across) {
        for (long i = 0; i < parts->count; i++) {
            lay_band_across(&parts->part[i]);
        }
    }
}

namespace {

// What the settling of one part holds beside its planes: its first and last rows as it last
// gave them, what its halo rows took of the rows of the parts beside it, the sets of its
// passes, and whether it changed since it last gave its rows.
struct part_state {
    uint64_t *first_out;
    uint64_t *last_out;
    uint64_t *above_raised;
    uint64_t *below_raised;
    pass_sets sets;
    bool changed;
};

// The parts of a band as they are settled, the parts that the step under way takes, and the
// steps run so far.
struct part_steps {
    band_parts *parts;
    part_state *state;
    long *taken;  // the parts of the step, in order
    long steps_run;
};

// The steps between the parts, a part, after which they are joined into one: a front that
// crosses the borders more often than a few times a part is one that crosses them one after
// another (bench/results/2027-01-05.md).
constexpr long JOIN_AFTER_STEPS = 4;

// A step on one part, for run_parts: its first passes, from the seeds.
void run_first_passes(long step, void *context) {
    const part_steps &steps = *static_cast<const part_steps *>(context);
    const long i = steps.taken[step];
    run_passes_in(&steps.parts->part[i].planes, &steps.state[i].sets);
    steps.state[i].changed = true;
}

// A step on one part, for run_parts: the border rows that the parts beside it last gave go
// into its halo rows, and the passes resume from what they raised.
void take_neighbours_rows(long step, void *context) {
    const part_steps &steps = *static_cast<const part_steps *>(context);
    const long i = steps.taken[step];
    band_planes *part = &steps.parts->part[i];
    part_state &state = steps.state[i];
    raised_row raised[2];
    long raised_count = 0;
    if (i > 0 &&
        add_row_result(part, part->first - 1, steps.state[i - 1].last_out, state.above_raised)) {
        raised[raised_count++] = {part->first - 1 - part->held_first, state.above_raised};
    }
    if (i + 1 < steps.parts->count &&
        add_row_result(part, part->end, steps.state[i + 1].first_out, state.below_raised)) {
        raised[raised_count++] = {part->end - part->held_first, state.below_raised};
    }
    if (raised_count > 0) {
        resume_passes_in(&part->planes, &state.sets, raised, raised_count);
    }
    state.changed = raised_count > 0;
}

// Runs work on the parts of steps.taken (count of them): on the worker pool where they are two
// or more and it has threads, else one after the other on the calling thread.
void run_part_steps(long count, void (*work)(long, void *), part_steps *steps) {
    if (count >= 2 && thread_count() > 1) {
        run_parts(count, work, steps);
        return;
    }
    for (long step = 0; step < count; step++) {
        work(step, steps);
    }
}

// Makes the parts of steps one part (join_parts) with the sets of its passes, and resumes its
// passes from the rows on either side of every border between the parts, which they may not
// have settled with one another. Returns whether the parts were joined.
bool join_settled_parts(part_steps *steps) {
    band_parts *parts = steps->parts;
    // The last row before each border, as a row of the joined band's planes: the passes resume
    // over the blocks of that row and of the rows beside it, the first after the border among
    // them.
    raised_row borders[MOST_BAND_PARTS];
    long border_count = 0;
    const long held_first = parts->part[0].held_first;
    for (long i = 1; i < parts->count; i++) {
        borders[border_count++] = {parts->part[i].first - 1 - held_first, nullptr};
    }
    const long count = parts->count;
    if (!join_parts(parts)) {
        return false;
    }
    for (long i = 0; i < count; i++) {
        disalloc_pass_sets(&steps->state[i].sets);
        steps->state[i].changed = false;
    }
    alloc_pass_sets(&steps->state[0].sets, parts->part[0].planes);
    resume_passes_in(&parts->part[0].planes, &steps->state[0].sets, borders, border_count);
    return true;
}

// Settles the parts of steps with one another, from the parts that changed, until no border
// row between two of them raises a bit: each step gives the rows of the parts that changed and
// takes them into the parts beside those, all such parts at once. Where the steps grow past
// JOIN_AFTER_STEPS a part (a front that crosses the borders one after another, as in a maze,
// where the steps serve one part at a time), the parts are joined into one (join_parts) and
// settled there, as one band is.
void settle_parts(part_steps *steps) {
    const band_parts &parts = *steps->parts;
    for (;;) {
        long count = 0;
        for (long i = 0; i < parts.count; i++) {
            const bool beside_changed = (i > 0 && steps->state[i - 1].changed) ||
                                        (i + 1 < parts.count && steps->state[i + 1].changed);
            if (beside_changed) {
                steps->taken[count++] = i;
            }
        }
        if (count == 0) {
            return;
        }
        if (++steps->steps_run > JOIN_AFTER_STEPS * parts.count && join_settled_parts(steps)) {
            return;
        }
        for (long i = 0; i < parts.count; i++) {
            part_state &state = steps->state[i];
            if (state.changed) {
                take_row_result(parts.part[i], parts.part[i].first, state.first_out);
                take_row_result(parts.part[i], parts.part[i].end - 1, state.last_out);
                state.changed = false;
            }
        }
        run_part_steps(count, take_neighbours_rows, steps);
    }
}

}  // namespace

long settle_bands(band_parts *parts, const border_link &link) {
    const bool held = parts->part[0].planes.candidates != nullptr;
    const long width = parts->part[0].width;
    const long words = row_words(width);
    // Every part's rows and sets, made before any pass, so that the parts' steps allocate
    // nothing; and the band's first and last rows out, and the halo rows above and below in.
    uint64_t *rows;
    alloc_words(&rows, 4 * words * parts->count + 6 * words + 6);
    part_state state[MOST_BAND_PARTS];
    long taken[MOST_BAND_PARTS];
    for (long i = 0; i < parts->count; i++) {
        uint64_t *at = rows + 4 * words * i;
        state[i] = {at, at + words, at + 2 * words, at + 3 * words, pass_sets(), false};
        if (held) {
            alloc_pass_sets(&state[i].sets, parts->part[i].planes);
        }
    }
    uint64_t *band_border = rows + 4 * words * parts->count;
    uint64_t *first_out = band_border;
    uint64_t *last_out = band_border + words;
    uint64_t *above_in = band_border + 2 * words;
    uint64_t *below_in = band_border + 3 * words;
    uint64_t *above_raised = band_border + 4 * words;
    uint64_t *below_raised = band_border + 5 * words;
    part_steps steps = {parts, state, taken, 0};
    // The first settle runs the program's passes from the seeds in every part; each later one
    // resumes from the halo rows that took new bits, over the blocks those reach, as far as they
    // lead, first between the parts, then between the bands.
    if (held) {
        for (long i = 0; i < parts->count; i++) {
            taken[i] = i;
        }
        run_part_steps(parts->count, run_first_passes, &steps);
    }
    long rounds = 0;
    for (;;) {
        if (held) {
            settle_parts(&steps);
        }
        // The parts may have been joined.
        band_planes *const first_part = &parts->part[0];
        band_planes *const last_part = &parts->part[parts->count - 1];
        rounds++;
        if (held) {
            take_row_result(*first_part, first_part->first, first_out);
            take_row_result(*last_part, last_part->end - 1, last_out);
        }
        // The first row goes up, the last row down. A band has a band beside it where the image
        // has rows beyond its own.
        link.exchange(link.context, first_out, last_out, above_in, below_in, words);
        bool raised_above = false;
        bool raised_below = false;
        if (held && first_part->first > 0) {
            raised_above =
                add_row_result(first_part, first_part->first - 1, above_in, above_raised);
        }
        if (held && last_part->end < last_part->height) {
            raised_below = add_row_result(last_part, last_part->end, below_in, below_raised);
        }
        const bool changed = raised_above || raised_below;
        // The bands are settled together when no halo row took a new bit anywhere: each band
        // is then settled with its neighbours' border rows as they are.
        if (!link.anywhere(link.context, changed)) {
            break;
        }
        raised_row raised[2];
        long raised_count = 0;
        if (raised_above) {
            raised[raised_count++] = {first_part->first - 1 - first_part->held_first, above_raised};
        }
        if (raised_below && first_part == last_part) {
            raised[raised_count++] = {last_part->end - last_part->held_first, below_raised};
        }
        if (raised_count > 0) {
            resume_passes_in(&first_part->planes, &state[0].sets, raised, raised_count);
            state[0].changed = true;
        }
        if (raised_below && first_part != last_part) {
            const raised_row below = {last_part->end - last_part->held_first, below_raised};
            resume_passes_in(&last_part->planes, &state[parts->count - 1].sets, &below, 1);
            state[parts->count - 1].changed = true;
        }
    }
    for (long i = 0; i < parts->count; i++) {
        if (held) {
            disalloc_pass_sets(&state[i].sets);
        }
    }
    disalloc_words(rows);
    return rounds;
}

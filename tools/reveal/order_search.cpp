#include "tools/reveal/order_search.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

#include "tools/reveal/deflate_walk.hpp"
#include "tools/reveal/inflate_state.hpp"
#include "tools/reveal/path_turn.hpp"
#include "tools/reveal/stored_headers.hpp"
#include "tools/reveal/successor_hints.hpp"

namespace chunkveil {

// The search passes its short last group to unfiltered_successors as the tail it takes.
static_assert(kNoShortLast == kNoSuccessor);

namespace {

// A key of a path (a sequence of groups): two 64-bit hashes of it, each step mixed in differently
// (splitmix64's finaliser, and a polynomial), so that two paths of a search share a key with a
// chance of at most about 2^-64 per pair.
struct PathKey {
  std::uint64_t mixed = 0;
  std::uint64_t sum = 0;

  [[nodiscard]] PathKey then(std::size_t group) const noexcept {
    std::uint64_t x = mixed ^ (group + 0x9E3779B97F4A7C15u);
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
    return {x ^ (x >> 31), sum * 0x100000001B3u + group + 1};
  }
  bool operator==(const PathKey&) const = default;
};

// The first tiers a search keeps, by the key of the path to their place, within a bound of memory:
// the groups of each in one array, and a table of open addressing (linear probing, at most half
// full) of where they stand, so that the memory is a few large blocks, whatever the number of
// places.
class KeptTiers {
 public:
  // Keeps at most `memory` bytes' worth (see cost), with room made at once for `places` places
  // of `groups_each` groups: one block each, not the holes that growing leaves in the heap.
  KeptTiers(std::size_t memory, std::size_t places, std::size_t groups_each) : memory_(memory) {
    places = std::min(places, memory / cost(groups_each));
    if (places == 0)
      return;
    std::size_t slots = 64;
    while (slots < 2 * places)
      slots *= 2;
    slots_.assign(slots, Slot{});
    groups_.reserve(places * groups_each);
  }

  // The groups kept for `key`, or none (nullopt-like: `found` false).
  struct Found {
    bool found = false;
    std::span<const std::uint32_t> groups;
  };
  [[nodiscard]] Found find(const PathKey& key) const noexcept {
    if (slots_.empty())
      return {};
    for (std::size_t i = slot_of(key);; i = (i + 1) & (slots_.size() - 1)) {
      const Slot& slot = slots_[i];
      if (slot.size_plus_one == 0)
        return {};
      if (slot.key == key)
        return {true, std::span(groups_).subspan(slot.at, slot.size_plus_one - 1)};
    }
  }
  // Keeps `groups` for `key`, which find() does not hold, unless that would take the memory past
  // its bound.
  void insert(const PathKey& key, std::span<const std::uint32_t> groups) {
    if (cost(groups.size()) > memory_ - used_)
      return;
    used_ += cost(groups.size());
    if (2 * (count_ + 1) > slots_.size())
      grow();
    std::size_t i = slot_of(key);
    while (slots_[i].size_plus_one != 0)
      i = (i + 1) & (slots_.size() - 1);
    slots_[i] = {key, static_cast<std::uint32_t>(groups_.size()),
                 static_cast<std::uint32_t>(groups.size() + 1)};
    groups_.insert(groups_.end(), groups.begin(), groups.end());
    ++count_;
  }
  // The memory that keeping `groups` more would take, the table's growth counted in advance.
  [[nodiscard]] static constexpr std::size_t cost(std::size_t groups) noexcept {
    return 2 * sizeof(Slot) + groups * sizeof(std::uint32_t);
  }

 private:
  struct Slot {
    PathKey key;
    std::uint32_t at = 0;
    std::uint32_t size_plus_one = 0;  // 0: an empty slot
  };
  std::size_t slot_of(const PathKey& key) const noexcept {
    return static_cast<std::size_t>(key.mixed) & (slots_.size() - 1);
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(64, 2 * old.size()), Slot{});
    for (const Slot& slot : old) {
      if (slot.size_plus_one == 0)
        continue;
      std::size_t i = slot_of(slot.key);
      while (slots_[i].size_plus_one != 0)
        i = (i + 1) & (slots_.size() - 1);
      slots_[i] = slot;
    }
  }

  std::size_t memory_;
  std::size_t used_ = 0;     // the cost of what is kept, at most memory_
  std::vector<Slot> slots_;  // a power of two of them
  std::vector<std::uint32_t> groups_;
  std::size_t count_ = 0;
};

// How far the path placed follows a given path: the length of their common start, kept up as
// chunks are placed and undone. `path` must outlive it, and change only where it is reset.
class FollowedPath {
 public:
  explicit FollowedPath(const std::vector<std::size_t>& path) noexcept : path_(path) {}
  [[nodiscard]] std::size_t length() const noexcept { return length_; }
  // Group `g` was placed at `depth`.
  void placed(std::size_t depth, std::size_t g) noexcept {
    if (length_ == depth && depth < path_.size() && path_[depth] == g)
      ++length_;
  }
  // The path placed is `depth` groups long again.
  void undone_to(std::size_t depth) noexcept { length_ = std::min(length_, depth); }
  void reset(std::size_t length) noexcept { length_ = length; }

 private:
  const std::vector<std::size_t>& path_;
  std::size_t length_ = 0;
};

// The search for the order of the IDAT chunks (see order_image_data).
//
// Depth first, one chunk at a time, in passes of a growing discrepancy budget (below). At each
// depth every group still available is screened, then probed: its first bytes from the place
// scored (kProbeScored at most). Those that fail are dropped; the others are ranked by how well
// they continue the image, best first, in candidates_[d], and next_[d] is the position in it to
// try next. The ranking changes only which chunk is tried first: every chunk placed passes the
// full checks.
//
// Most chunks are wrong at most places, and a probe with zlib copies its state and window to find
// out. So a search of up to kMaxWalked chunks first screens each chunk (screen): its symbols are
// walked from the place (walks_) and its bytes made from the window there, until kScreened
// bytes. A chunk that breaks the stream, starts a scanline with a byte over 4 or runs past the
// image is dropped as its probe would drop it, and the first tier also drops one that shows a
// match that could be longer (below). A screen costs a few symbols where a wrong chunk shows one
// of these soon, so the cost of the many wrong chunks at each place is small. A chunk that passes
// is probed on the bytes the screen made, scored as zlib's would be (JudgedScore): only where the
// screen cannot tell how the probe would end (the last place, a chunk of too few bytes to judge)
// is it inflated with zlib. Where little tells chunks apart before they are scored (stored blocks,
// codes without matches), most chunks pass, and a probe that copies no inflate state matters.
//
// A chunk's score is the mean distance of its bytes to what their neighbours predict, in 1/256
// of a level, drawn towards the score of the chunk placed before by kPriorBytes bytes at that
// score: a chunk that yields a few bytes or none is judged as neither good nor bad, and one that
// yields fewer than kEvidenceBytes is judged together with the chunk that best follows it. The
// right chunks of one image score alike; a wrong one, whose data inflates to noise, scores far
// worse.
//
// The probes rank the right chunk near the top, but over a few hundred bytes a wrong chunk can
// look as good. So the best probed are inflated in full and ranked by their whole data, which
// tells them apart clearly: at least kRescored of them, and then every one whose probe looked no
// worse than half again the best whole score. A feed stops once its mean is clearly worse than
// the best found (a probe: than the chunk placed before), a full inflate not within the bytes its
// probe scored, which the probe found good enough to rank; such chunks, and those not inflated in
// full, follow by their probe's score.
//
// A wrong chunk that passes the checks leads the search astray, and the chunks that follow it all
// score badly. So each place holds its candidates in two tiers. The first leaves out every chunk
// that scores over kStrictTimes the chunk placed before and keeps no more than the
// kStrictCandidates best (which also bounds the search's memory to a few bytes per chunk). Only
// when none of those leads to an order is the second tier ranked: every other chunk that may stand
// there. A place is given up, and the chunk before it undone, only when both are used up. The
// second tier is what restores a picture whose content changes sharply, say from a flat area to a
// busy one: there the right chunk scores far worse than the one placed before it.
//
// A wrong chunk that continues the picture well (a flat area, a drawing on a plain background)
// leads the search along its own successors, which decode as well as the right ones, until the
// chunks it left out find no place, often many places later. Backtracking place by place would
// first try every rival at every place in between, where the choices were right. So the search
// runs in passes: a place's first chunk that continues the stream costs nothing, and each chunk
// placed there before it and undone (a discrepancy) costs one, if it yielded kEvidenceBytes or
// more (a choice among chunks of a few bytes is a guess, not a discrepancy) and if a chunk was
// placed after it (one that nothing follows, every chunk at the next place failing or breaking the
// match rules by more than the budget left, is shown wrong there much as one that fails itself;
// see SearchOptions::dead_ends_cost); a pass tries, depth first, only the paths whose discrepancies
// add up to no more than its budget, 0 in the first pass, one more in each next. A path that is
// right but for one early choice is found in the second pass.
// Only a pass that left out no path over its budget has tried every order, and only then is no
// order the answer.
//
// The search ends at its bounds: SearchOptions::max_trials chunk trials, and the work bound, the
// bytes inflated by every trial and every replay, each trial counting kTrialWork more for the copy
// of the state it starts from. It also ends once SearchOptions::max_checksum_misses whole orders
// have inflated to the image but failed the stream's Adler-32: then wrong orders decode in full
// (stored blocks), and one more that passed the checksum could as well be wrong.
//
// Encoders cut the stream into chunks of one size and a shorter last one. Where all chunks but one
// have one size and that one is shorter, it is taken for the stream's end, and the first tier
// leaves it out while any other chunk is left: in the middle of the stream, where its data
// continues a stored block or a plain area as well as any, it would otherwise be tried first at
// place after place, each a pass of its own. The second tier still offers it everywhere.
//
// A flat picture (a drawing, a screenshot, an icon's transparent margin) gives the scores little
// to go by: a wrong chunk's matches copy plain areas as well as the right one's. But how the
// encoder chose its matches tells more. zlib makes every match as long as the data at its
// distance allows (see WalkCount), and so do the other encoders measured but zopfli; a wrong
// chunk's matches, copying other data than they were made for, often could be longer. So the
// search walks the stream's symbols along its path (walks_, a DeflateWalk for each place) and
// counts the matches of each chunk placed that it can check, and those that could be longer.
// As long as the path shows none that could be longer, from its first chunk on, a chunk that
// holds one is left out of the first tier, and ranked last in the second: the screen checks every
// chunk over its first kScreened bytes, a chunk inflated in full, to rank it or to place it, is
// checked over its first kChunkChecked bytes (as far as a look that stops early got), and in the
// second tier every other chunk over its first kWalkChecked bytes, in a look made for it. Only the
// ranking uses them: an encoder that leaves matches short only loses the rule, and an order is
// still accepted only when it decodes.
//
// A second rule works the same way (MatchRules): zlib at levels 4 to 9, zopfli and 7-Zip's
// deflate (advpng) take for each match the nearest distance that holds its bytes, so a match
// whose bytes a nearer distance (up to kNearerChecked) holds too is out of its place; a wrong
// chunk's match that copies a plain area from afar is one. zlib at levels 1 to 3 breaks it, which
// turns it off: the walks then count no nearer matches at all, which saves their time.
//
// A third holds the blocks to zlib's sizes (see kMostZlibBlock): every block but the last holds
// as many symbols as the path's first, one of zlib's sizes, and the last no more; before the
// path's first block has ended, a chunk that ends it at another size breaks the rule, at a cost of
// kZlibGuessBreakCost only. Where every chunk decodes (codes of literals alone, runs of one byte)
// and a plain area's chunks score alike, a chunk that carries a block's end, or the stream's last
// block, is otherwise tried far from its place.
//
// In stored blocks every chunk decodes nearly everywhere, but a block's header does not: each
// header gives the next one's offset, so the headers can be followed from the first chunk's, and a
// chunk that alone holds one at its place can stand at no other (pin_stored_headers). Placed
// elsewhere, where its 5 header bytes pass for a few pixels, it continues a plain picture as well
// as any and leaves its own place empty, which the search finds only there, often dozens of places
// on. So, on a path whose first chunk gives such
// pins, the first tier leaves a pinned chunk out everywhere but at its place
// (SearchOptions::stored_headers_pinned); the second tier still offers it.
//
// Where a picture of palette indices is in stored blocks, unfiltered, the chunks' bytes are its
// pixels: how well a chunk's first scanline continues the last one of another is known for every
// pair before anything is placed, and each chunk has one successor. So the successors are guessed
// for all chunks at once, as the assignment of least cost (unfiltered_successors), and each place's
// first tier ranks first the guess for the chunk placed before it (in chunks shorter than a
// scanline, for the chunk a few places before it, whose bytes lie above). Placing chunk after
// chunk by its
// best score, the search gives a chunk that continues several others well to the first of them;
// in a diagram or a screenshot of a plain background, far from every chunk continues the picture
// best after its own predecessor (ImageMagick's and Pillow's stored copies of a flow chart in
// chunks of 8 KiB, docs/real-images.md: 72 of 88, the assignment all 88).
//
// A chunk that continues a plain area (a transparent margin, a flat fill) outscores the right
// one at place after place, and the search undoes it at each. So a chunk placed and undone at a
// place is ranked one lower at the next SearchOptions::undone_ranked_lower places of that path:
// there it is most likely wrong again, while one step down costs one discrepancy where it is
// right after all (a chunk undone at its place's neighbour). Measured on the real images
// (docs/real-images.md): over 16 places it restores fewer, over 64 and without a limit it loses a
// wallpaper whose chunk undone at its 378th place is the right one 51 places on.
//
// A chunk that breaks a match rule which the path to its place has kept from its first chunk on is
// wrong but where the encoder breaks the rule for the first time; mostly it is all that the second
// tier has left after a wrong chunk placed before. Placed anyway, it turns the rules off for the
// rest of its path, and the search wanders among chunks that all continue the picture as well,
// hundreds of places deep. So placing it costs SearchOptions::rule_break_cost discrepancies more: a
// pass tries it only once its budget allows them, and the early passes back up to the wrong chunk
// instead.
//
// The wrong choices along the right path lie far apart, and a pass that allows one discrepancy
// more than the pass before tries it at every place below the deepest it reaches, one place at a
// time, before it tries the one that was wrong. So each pass follows the deepest path reached so
// far (deepest_path_, as it stood when the pass started: leading_): at each place of that path,
// as long as the path placed follows it, the chunk it placed there is ranked first. A pass that
// reaches deeper than any before it has mended a wrong choice; once it backs up more than
// SearchOptions::deepest_leads places from its deepest, it ends, and the next pass follows the new
// deepest path with the same budget, and looks for the next wrong choice near where it leads. A
// pass that reaches no deeper allows one discrepancy more in the next. A deepest path leads only
// where it holds matches that the walk checks (see leads).
//
// A wrong chunk that continues the stream often leads the search far deeper than the right path
// had reached, through chunks that continue the picture, but worse: the deepest path is then a
// wrong one, and the passes that follow it look for the wrong choice near its end. So where the
// scores of the deepest path turn much worse after some place (worst_turn: one and a half times
// as bad over the SearchOptions::turn_window places after it as over those before it, worse than
// any such places before, and at least twice that many places before its end), a pass follows it
// up to that place and ranks the chunk it placed there second, once for each such turn.
//
// Each pass starts again from the first place, and most of its paths were walked by the passes
// before it. A place's first tier depends only on the path to it, so it is kept (first_tiers_,
// up to SearchOptions::first_tiers_memory) and taken again by any later visit of the same path, in
// any pass: a pass then ranks only at the places that its new discrepancies lead to.
//
// The states after the last places are kept (recent_), and the state after depth d for every d
// that is a multiple of kCheckpointEvery: a backtrack takes its state from the recent ones, or
// rebuilds it from the checkpoint below when it goes back further than they reach.
class OrderSearch {
 public:
  static constexpr std::uint64_t kUnscored = std::numeric_limits<std::uint64_t>::max();

  // `chunks`, `groups` (group_identical), `layout` and `options` must outlive the search.
  OrderSearch(const std::vector<std::span<const std::uint8_t>>& chunks,
              const std::vector<std::vector<std::size_t>>& groups, const ImageLayout& layout,
              const SearchOptions& options)
      : chunks_(chunks),
        groups_(groups),
        layout_(layout),
        options_(options),
        placing_(chunks_in(groups)),
        tail_(short_last_group(chunks, groups)),
        work_bound_(options.max_work != 0 ? options.max_work : default_work_bound(layout)),
        screen_scanlines_(layout) {}

  // The search (see above); the order of the groups, or empty when none was found or a bound was
  // reached (stopped()).
  std::vector<std::size_t> run() {
    for (budget_ = 0;;) {
      start_pass();
      if (pass())
        return order_;
      if (stopped() || !over_budget_)
        return {};
      if (!led_deeper_)
        ++budget_;
    }
  }

  // Whether a bound ended the search (see end()).
  [[nodiscard]] bool stopped() const noexcept { return end_ != SearchOutcome::End::NoOrder; }
  [[nodiscard]] SearchOutcome::End end() const noexcept { return end_; }
  [[nodiscard]] std::uint64_t work_bound() const noexcept { return work_bound_; }
  [[nodiscard]] std::uint64_t trials() const noexcept { return trials_; }
  [[nodiscard]] std::uint64_t work() const noexcept { return work_; }
  [[nodiscard]] std::uint64_t checksum_misses() const noexcept { return checksum_misses_; }
  // The passes run() made, and the discrepancy budget of its last.
  [[nodiscard]] std::uint64_t passes() const noexcept { return passes_; }
  [[nodiscard]] std::uint64_t budget() const noexcept { return budget_; }
  [[nodiscard]] std::uint64_t turns() const noexcept { return turns_taken_.size(); }
  // The matches checked, and found extendable or nearer, on the path of the chunks placed.
  [[nodiscard]] std::uint64_t checked_matches() const noexcept {
    return walked() ? path_checked_[order_.size()] : 0;
  }
  [[nodiscard]] std::uint64_t extendable_matches() const noexcept {
    return walked() ? path_extendable_[order_.size()] : 0;
  }
  [[nodiscard]] bool nearer_matches() const noexcept {
    return walked() && path_nearer_[order_.size()] != 0;
  }

 private:
  static constexpr std::size_t kCheckpointEvery = 64;
  // The memory for the states after the last places (see recent_).
  static constexpr std::size_t kRecentMemory = std::size_t{2} << 20;
  static constexpr std::uint64_t kProbeScored = 2048;
  // The share of a chunk's expected output a probe scores before its mean may stop it (see
  // probe_judged_after).
  static constexpr std::uint64_t kProbeJudgedShare = 4;
  // The bytes of a look made only to check a chunk's matches.
  static constexpr std::size_t kWalkChecked = 4096;
  // The output a screen makes of a chunk and scores, and the work of a screen besides the bytes it
  // makes and reads and the codes it builds (each as much as a trial's copy of the state), in
  // bytes inflated (see screen).
  static constexpr std::uint64_t kScreened = 2048;
  static constexpr std::uint64_t kScreenWork = 64;
  // The share of a byte inflated that a screen's bytes of stored blocks count, each read and made:
  // the walk copies them, tens of times faster than it decodes symbols (on the development
  // machine, 2 million screens of stored chunks of 2 KiB took 0.18 s). Counted in full, they
  // ended a search in stored blocks at the bound within a second or two, before it had tried
  // what its minute allows; a sixteenth ends the hopeless ones of the real images within 35 s
  // (docs/real-images.md).
  static constexpr std::uint64_t kStoredShare = 16;
  // The work of a look at a chunk's bytes for a stored block's header (see pin_headers), in bytes
  // inflated.
  static constexpr std::uint64_t kLookWork = 2;
  // The bytes of a chunk inflated in full whose matches are checked.
  static constexpr std::size_t kChunkChecked = std::size_t{1} << 20;
  // The most chunks a search follows the symbols of: a walk per place.
  static constexpr std::size_t kMaxWalked = 65536;
  static constexpr std::size_t kRescored = 4;
  // The discrepancies that placing a chunk costs whose first block is no size of zlib's, where
  // that breaks no other rule (MatchRules::breaks_only_zlib_guess): the right chunk of an encoder
  // that cuts its blocks elsewhere pays it once. Measured on the real images
  // (docs/real-images.md): the rule's full cost loses two icons and a zopflipng figure that 1
  // restores.
  static constexpr std::uint64_t kZlibGuessBreakCost = 1;
  static constexpr std::uint64_t kPriorBytes = 32;
  // Measured on the real images (docs/real-images.md): with the line through the rows above in
  // the score, 32 restores five more than 16, 64 and no limit one and two fewer than 32.
  static constexpr std::uint64_t kStrictTimes = 32;
  static constexpr std::uint64_t kStrictMargin = 2 * 256;  // two levels a byte
  static constexpr std::size_t kStrictCandidates = 16;
  static constexpr std::uint64_t kEvidenceBytes = 64;
  // The score taken for a chunk when none was placed before: 16 levels a byte.
  static constexpr std::uint64_t kNeutral = 16 * 256;

  // Sets up a pass of the search from its start, with budget_ as its discrepancy budget.
  void start_pass() {
    order_.clear();
    order_.reserve(placing_);
    left_.clear();
    for (const auto& group : groups_)
      left_.push_back(group.size());
    candidates_.assign(placing_, {});
    next_.assign(placing_, 0);
    second_tier_.assign(placing_, false);
    references_.assign(placing_, kUnscored);
    abandoned_.assign(placing_, 0);
    evidenced_.assign(placing_, false);
    followed_.assign(placing_, false);
    spent_.assign(placing_ + 1, 0);
    path_input_.assign(placing_ + 1, 0);
    path_keys_.assign(placing_ + 1, PathKey{});
    path_output_.assign(placing_ + 1, 0);
    undone_at_.assign(groups_.size(), kNotUndone);
    undone_.clear();
    over_budget_ = false;
    ++passes_;
    leading_.clear();
    if (deepest_leads_)
      leading_.assign(deepest_path_.begin(), deepest_path_.end());
    lead_to_turn();
    led_to_.reset(0);
    deepest_common_.reset(0);
    led_deeper_ = false;
    checkpoints_.clear();
    checkpoints_.push_back(std::make_unique<InflateState>(layout_, pool_));
    trial_ = std::make_unique<InflateState>(layout_, pool_);
    ahead_ = std::make_unique<InflateState>(layout_, pool_);
    if (recent_.empty()) {
      // By default as many as kRecentMemory holds; at least 2, the state at a place and the one
      // after it.
      const std::size_t kept = options_.recent_states != 0 ? options_.recent_states
                                                           : kRecentMemory / trial_->footprint();
      recent_.resize(std::clamp<std::size_t>(kept, 2, kCheckpointEvery));
      for (auto& state : recent_)
        state = std::make_unique<InflateState>(layout_, pool_);
    }
    recent_.front()->copy_from(*checkpoints_.front());
    recent_from_ = 0;
    ++moves_;
    walks_.assign(1, DeflateWalk{});
    path_checked_.assign(1, 0);
    path_extendable_.assign(1, 0);
    path_nearer_.assign(1, 0);
    path_odd_blocks_.assign(1, 0);
  }

  // One pass: depth first over the paths whose discrepancies (the chunks placed and undone at
  // each place of the path, abandoned_) add up to no more than budget_. True when an order is
  // found; false when the pass is over (over_budget_ tells whether it left out a path) or a bound
  // was reached.
  bool pass() {
    bool ranked = false;  // whether candidates_[order_.size()] holds this visit's ranking
    while (order_.size() < placing_) {
      const std::size_t depth = order_.size();
      const bool last = depth + 1 == placing_;
      // A chunk placed here now would be the place's abandoned_[depth] + 1st choice that
      // continues the stream.
      if (spent_[depth] + abandoned_[depth] > budget_) {
        over_budget_ = true;
      } else {
        if (!ranked && !rank(depth, last, false))
          return false;
        ranked = false;
        if (place_next(depth, last))
          continue;
        if (stopped())
          return false;
        // The first tier is used up: every other chunk that may stand here, before giving up
        // the place.
        if (!second_tier_[depth]) {
          second_tier_[depth] = true;
          if (!rank(depth, last, true))
            return false;
          if (place_next(depth, last))
            continue;
          if (stopped())
            return false;
        }
      }
      // No group continues the stream here within the budget: undo the chunk placed last and
      // try its next rival.
      candidates_[depth] = {};
      second_tier_[depth] = false;
      abandoned_[depth] = 0;
      forget_undone_at(depth);
      if (order_.empty())
        return false;
      const std::size_t undone = order_.back();
      undo_last();
      if (led_deeper_ && deepest_ - order_.size() > options_.deepest_leads) {
        over_budget_ = true;
        return false;
      }
      if (evidenced_[order_.size()] && (followed_[order_.size()] || options_.dead_ends_cost))
        ++abandoned_[order_.size()];
      if (undone_at_[undone] == kNotUndone) {
        undone_at_[undone] = order_.size();
        undone_.push_back(static_cast<std::uint32_t>(undone));
      }
      ranked = true;
    }
    return true;
  }

  // Forgets the groups placed and undone at `depth`, which the search leaves: the places after it
  // are on other paths now.
  void forget_undone_at(std::size_t depth) {
    while (!undone_.empty() && undone_at_[undone_.back()] == depth) {
      undone_at_[undone_.back()] = kNotUndone;
      undone_.pop_back();
    }
  }

  // Ranks one lower each group of candidates_[depth] that was placed and undone at one of the
  // SearchOptions::undone_ranked_lower places before `depth`: behind the first group after it
  // that was not.
  void rank_undone_lower(std::size_t depth) {
    if (undone_.empty())
      return;
    const auto lower = [&](std::uint32_t g) {
      return undone_at_[g] < depth && depth - undone_at_[g] <= options_.undone_ranked_lower;
    };
    std::vector<std::uint32_t>& ranked = candidates_[depth];
    for (std::size_t i = ranked.size(); i-- > 0;) {
      if (!lower(ranked[i]))
        continue;
      std::size_t j = i + 1;
      while (j < ranked.size() && lower(ranked[j]))
        ++j;
      if (j < ranked.size())
        std::rotate(ranked.begin() + static_cast<std::ptrdiff_t>(i),
                    ranked.begin() + static_cast<std::ptrdiff_t>(i + 1),
                    ranked.begin() + static_cast<std::ptrdiff_t>(j + 1));
    }
  }

  // Whether the path up to `depth`, the deepest reached, leads the next passes: where its data
  // holds matches that the search checks. (In stored blocks nearly every order decodes to the
  // end, and the deepest is as often wrong as any: following it, the passes meet orders that fail
  // only the Adler-32, one after the other.)
  bool leads(std::size_t depth) const {
    return options_.deepest_leads != 0 && walked() && path_checked_[depth] != 0;
  }

  // Sets turn_ to the deepest path's worst turn (worst_turn) that no pass turned off at before,
  // with the same path up to it, within options_.turn_window places; the pass then follows the
  // deepest path up to there (leading_), and turns off it there (rank_leading_first). None
  // (kNoTurn) where there is no such turn.
  void lead_to_turn() {
    const std::size_t window = options_.turn_window;
    std::vector<PathKey> keys(deepest_path_.size() + 1);
    for (std::size_t d = 0; d < deepest_path_.size(); ++d)
      keys[d + 1] = keys[d].then(deepest_path_[d]);
    const auto passed = [&](std::size_t c) {
      return std::ranges::any_of(turns_taken_, [&](const auto& taken) {
        const std::size_t at = taken.first;
        return (at > c ? at - c : c - at) < window && at < deepest_path_.size() &&
               keys[at + 1] == taken.second;
      });
    };
    turn_ = worst_turn(deepest_scores_, window, passed);
    if (turn_ == kNoTurn)
      return;
    turns_taken_.emplace_back(turn_, keys[turn_ + 1]);
    leading_.assign(deepest_path_.begin(),
                    deepest_path_.begin() + static_cast<std::ptrdiff_t>(turn_ + 1));
  }

  // Ranks first, in the first tier at `depth`, the group that leading_ placed there, where the
  // path placed so far is leading_'s (led_to_); second at the pass's turn (turn_), so that the
  // pass tries another chunk there first.
  void rank_leading_first(std::size_t depth) {
    if (led_to_.length() != depth || depth >= leading_.size())
      return;
    std::vector<std::uint32_t>& ranked = candidates_[depth];
    const auto g = static_cast<std::uint32_t>(leading_[depth]);
    const auto at = std::find(ranked.begin(), ranked.end(), g);
    if (at != ranked.end())
      ranked.erase(at);
    const std::size_t rank = depth == turn_ ? std::min<std::size_t>(1, ranked.size()) : 0;
    ranked.insert(ranked.begin() + static_cast<std::ptrdiff_t>(rank), g);
  }

  // Ranks first, in the first tier at `depth`, the group that the successor hints give the group
  // placed their lag before it (see hints_for), taken into the tier where the ranking left it out
  // if it is left on the path and the tier holds it out for neither rule of held_out.
  void rank_hint_first(std::size_t depth) {
    const SuccessorHints& hints = hints_for(depth);
    if (hints.lag == 0 || depth < hints.lag)
      return;
    const std::size_t hint = hints.successor[order_[depth - hints.lag]];
    if (hint == kNoSuccessor)
      return;
    std::vector<std::uint32_t>& ranked = candidates_[depth];
    const auto at = std::find(ranked.begin(), ranked.end(), static_cast<std::uint32_t>(hint));
    if (at != ranked.end())
      std::rotate(ranked.begin(), at, at + 1);
    else if (left_[hint] != 0 && !held_out(hint, depth, depth + 1 == placing_, pin_headers(depth)))
      ranked.insert(ranked.begin(), static_cast<std::uint32_t>(hint));
  }

  // Whether the first tier at `depth` (the `last` place or not) leaves group `g` out: the short
  // last group before the last place, and, where the stored headers pin groups (`pinned`,
  // pin_headers), a group pinned to another place.
  bool held_out(std::size_t g, std::size_t depth, bool last, bool pinned) const {
    return (g == tail_ && !last) || (pinned && pins_[g] != kNotPinned && pins_[g] != depth);
  }

  // The successor hints on the path to `depth` (unfiltered_successors, which follow from its first
  // chunk), or none: before the first place, with SearchOptions::successor_hints off, and where
  // the image is not of palette indices in one pass (encoders leave those rows unfiltered, as the
  // PNG standard advises in section 12.8; the hints check the first chunk's rows).
  const SuccessorHints& hints_for(std::size_t depth) {
    static const SuccessorHints none;
    if (depth == 0 || !options_.successor_hints || !layout_.indexed() ||
        layout_.passes().size() != 1)
      return none;
    if (hints_from_ != order_[0]) {
      hints_from_ = order_[0];
      std::uint64_t hint_work = 0;
      hints_ = unfiltered_successors(chunks_, groups_, order_[0], tail_,
                                     layout_.passes()[0].row_length, hint_work);
      charge(hint_work);
    }
    return hints_;
  }

  // Each candidate's probe score and, once inflated in full, its whole data's score.
  struct Ranked {
    std::uint64_t probe;
    std::uint64_t whole;
    std::uint32_t group;
    // The bytes its probe scored (with the seam's weight): a full inflate to rank it does not stop
    // on a bad mean within them.
    std::uint64_t probed = 0;
    bool walked = false;  // whether its matches were checked (see breaks_rules)
    bool longer = false;  // whether they hold one that breaks the place's MatchRules
  };

  // A score somewhat worse than `score`: half as large again, and at least a quarter of a level
  // per byte worse, for images whose bytes hardly differ.
  static std::uint64_t worse_than(std::uint64_t score) {
    return score == kUnscored ? kUnscored : score + std::max<std::uint64_t>(score / 2, 64);
  }

  // The chunks of all `groups`.
  static std::size_t chunks_in(const std::vector<std::vector<std::size_t>>& groups) {
    std::size_t n = 0;
    for (const auto& group : groups)
      n += group.size();
    return n;
  }

  // The data of the chunks of group `g`, which all hold the same.
  std::span<const std::uint8_t> data_of(std::size_t g) const { return chunks_[groups_[g].front()]; }

  // The score of the chunk placed last, which candidates for the next place are judged against.
  std::uint64_t reference() const {
    return order_.empty() ? kUnscored : references_[order_.size() - 1];
  }

  std::uint64_t score_of(std::uint64_t sum, std::uint64_t scored) const {
    const std::uint64_t prior = reference() == kUnscored ? kNeutral : reference();
    return (sum * 256 + kPriorBytes * prior) / (scored + kPriorBytes);
  }
  // The score of the last trial.
  std::uint64_t score() const { return score_of(trial_->distance_sum(), trial_->scored()); }

  // Adds `amount` to the work done; false, with the search ended at the work bound, once the work
  // passes it.
  bool charge(std::uint64_t amount) {
    work_ += amount;
    if (work_ <= work_bound_)
      return true;
    end_ = SearchOutcome::End::OutOfWork;
    return false;
  }

  // One trial of `g` from the state after the chunks placed (or `from`), into trial_, within the
  // bounds; the first `record` bytes it inflates are kept in history_, after the window that
  // hold_window() took.
  Fed try_group(std::size_t g, bool last, const FeedLimits& limits, InflateState* from = nullptr,
                std::size_t record = 0) {
    if (stopped())
      return Fed::Fails;
    if (trials_ == options_.max_trials) {
      end_ = SearchOutcome::End::OutOfTrials;
      return Fed::Fails;
    }
    ++trials_;
    trial_->copy_from(from != nullptr ? *from : current());
    if (record != 0)
      history_.resize(window_held_);
    const Fed fed =
        trial_->feed(data_of(g), last, window_, limits, record != 0 ? &history_ : nullptr, record);
    if (!charge(kTrialWork + trial_->inflated()))
      return Fed::Fails;
    // (Only a whole feed from the path's state keeps the Adler-32: a look, as look_ahead's from
    // another state, never fails on it.)
    if (trial_->failed_checksum()) {
      // The whole order inflated: the checksum shows it wrong, not the chunk before it wrong at
      // its place.
      if (!order_.empty())
        followed_[order_.size() - 1] = true;
      // An order counts once, though its place's ranking and its placing both inflate it (and a
      // ranking kept from an earlier pass does not): so the rankings kept change only the work.
      const PathKey whole = path_keys_[order_.size()].then(g);
      const bool counted = last_miss_ != whole;
      last_miss_ = whole;
      if (counted && ++checksum_misses_ >= std::max<std::uint64_t>(options_.max_checksum_misses, 1))
        end_ = SearchOutcome::End::ChecksumMisses;
    }
    return fed;
  }

  // The score of the probe just made of `g` (the state after it in trial_), which scored too few
  // bytes to tell: the best score of it and a chunk that follows it, over their bytes together;
  // kUnscored when no chunk can follow it.
  std::uint64_t look_ahead(std::size_t g, std::size_t depth) {
    ahead_->copy_from(*trial_);
    const std::uint64_t sum = trial_->distance_sum(), scored = trial_->scored();
    std::uint64_t best = kUnscored;
    --left_[g];
    for (std::size_t h = 0; h < groups_.size() && !stopped(); ++h) {
      if (left_[h] == 0)
        continue;
      const Fed fed =
          try_group(h, depth + 2 == placing_,
                    {.score_bytes = kProbeScored, .mean_over = worse_than(best)}, ahead_.get());
      if (fed != Fed::Fails)
        best = std::min(best, score_of(trial_->distance_sum() + sum, trial_->scored() + scored));
    }
    ++left_[g];
    return best;
  }

  // The bytes a probe of `g` scores before its mean may stop it, at a place whose path inflated
  // `ratio` (path_ratio) bytes per byte of data: a quarter of what the chunk is expected to inflate
  // to (its size times the ratio), at least kJudgedAfter. A right chunk whose first bytes land on a
  // busy stretch (text, an edge) scores badly over them though it continues the picture well over
  // its whole, and a probe that stopped on them would leave it out of the first tier. The full
  // inflates that rank the best probed are judged after the bytes their probe scored, up to this
  // (the seam, where a wrong chunk joins badly, still tells apart wrong chunks that continue a
  // plain area well after it). Judging them from kJudgedAfter on, a right chunk whose probe found
  // it the best was stopped on a busy first row and ranked behind every chunk inflated in full
  // (an RGBA glow in chunks of 256 B, at its second place); judging them all after this, cases
  // whose probes stopped early cost more full inflates.
  std::uint64_t probe_judged_after(std::size_t g, std::uint64_t ratio) const {
    const std::uint64_t expected = (ratio * data_of(g).size()) >> 8;
    return std::max(kJudgedAfter, expected / kProbeJudgedShare);
  }
  // The bytes inflated per byte of data placed on the path up to `depth`, in 1/256 (0 before any).
  std::uint64_t path_ratio(std::size_t depth) const {
    return path_input_[depth] == 0 ? 0 : (path_output_[depth] << 8) / path_input_[depth];
  }

  // Whether the search follows the stream's symbols (see walks_).
  bool walked() const { return placing_ <= kMaxWalked; }

  // Whether the path up to `depth` may be an encoder's that makes every match as long as it can:
  // it holds no match that could be longer. Taken from the first chunk on: waiting for matches to
  // prove the rule would leave the start of a picture with a plain margin, whose matches all reach
  // the longest and so prove nothing, to the scores, which cannot tell its chunks apart; and an
  // encoder that leaves matches short shows one soon, which only turns the rule off.
  bool longest_matches_at(std::size_t depth) const {
    return walked() && path_extendable_[depth] == 0;
  }

  // The symbols that the path up to `depth` holds each block of the stream to (WalkCount's
  // block_symbols), 0 for none: those of its first block where that was one of zlib's sizes
  // (zlib_block_size), and before the first block has ended, any of zlib's sizes
  // (kAnyZlibBlock); none once the path has broken the rule, or where its first block was
  // another size or stored.
  std::uint32_t block_symbols_at(std::size_t depth) const {
    if (!walked() || path_odd_blocks_[depth] != 0)
      return 0;
    const DeflateWalk& walk = walks_[depth];
    if (!walk.block_ended())
      return kAnyZlibBlock;
    return zlib_block_size(walk.first_block_symbols()) ? walk.first_block_symbols() : 0;
  }

  // The rules of an encoder's matches and blocks that a chunk is held to at a place: zlib's
  // longest matches (longest_matches_at), its nearest ones (see WalkCount) and its blocks
  // (block_symbols_at), each as long as the path up to the place breaks it nowhere, from its
  // first chunk on. zlib at levels 1 to 3 and other encoders break the second soon, which only
  // turns it off.
  struct MatchRules {
    bool longest = false;
    bool nearest = false;
    std::uint32_t block_symbols = 0;
    [[nodiscard]] bool any() const { return longest || nearest || block_symbols != 0; }
    // The bounds of a walk that stops at the first match or block that breaks one of them, and
    // counts no nearer matches where the second is off.
    [[nodiscard]] WalkCount bounds() const {
      return {.enough = longest ? 1 : WalkCount{}.enough,
              .enough_nearer = nearest ? 1 : WalkCount{}.enough_nearer,
              .nearer_below = nearest ? kNearerChecked : 0,
              .block_symbols = block_symbols,
              .enough_odd = block_symbols != 0 ? 1 : WalkCount{}.enough_odd};
    }
    [[nodiscard]] bool broken_by(const WalkCount& count) const {
      return (longest && count.extendable > 0) || (nearest && count.nearer > 0) ||
             (block_symbols != 0 && count.odd_blocks > 0);
    }
    // Whether `count` breaks only the guess that the first block is one of zlib's sizes.
    [[nodiscard]] bool breaks_only_zlib_guess(const WalkCount& count) const {
      return block_symbols == kAnyZlibBlock && count.odd_blocks > 0 &&
             !MatchRules{longest, nearest}.broken_by(count);
    }
  };
  MatchRules rules_at(std::size_t depth) const {
    return {longest_matches_at(depth), walked() && path_nearer_[depth] == 0,
            block_symbols_at(depth)};
  }

  // Takes the bytes of current()'s window into history_, for the trials that keep what they
  // inflate after it and for walk_look; nothing when history_ holds them already (no chunk was
  // placed or undone since): a place is ranked and then placed from the same state.
  void hold_window() {
    if (window_held_for_ == moves_)
      return;
    history_.clear();
    current().window_bytes(history_);
    window_held_ = history_.size();
    window_held_for_ = moves_;
  }

  // Walks `g`'s data from `walk` up to `stop_at` bytes of output, within `bounds`, and counts its
  // matches that could be longer or nearer among the bytes in history_: current()'s window and
  // what the trial just made of `g` kept.
  WalkCount walk_look(std::size_t g, DeflateWalk& walk, std::uint64_t stop_at,
                      const WalkCount& bounds = {}) {
    const std::uint64_t base = walk.output();
    const std::uint64_t first = base - std::min<std::uint64_t>(base, window_held_);
    WalkCount count = bounds;
    walk.walk(data_of(g), stop_at, {history_, first}, &count);
    return count;
  }

  // Whether the data of `g`, from the look just made, holds a match that breaks `rules`.
  bool breaks_rules(std::size_t g, std::size_t depth, const MatchRules& rules) {
    DeflateWalk walk = walks_[depth];
    return rules.broken_by(
        walk_look(g, walk, walk.output() + (history_.size() - window_held_), rules.bounds()));
  }

  // What a screen found (see screen).
  struct Screen {
    bool out = false;  // the chunk cannot stand here, or not in the first tier
    // Whether its bytes were scored as its probe would score them: then how the probe would have
    // ended, the sum of the distances and the bytes scored.
    bool scored = false;
    Fed fed = Fed::Stopped;
    std::uint64_t distance_sum = 0;
    std::uint64_t bytes_scored = 0;
  };

  // Screens `g` at `depth`: walks its data from the place until it makes kScreened bytes, which
  // the walk makes itself after current()'s window in history_ (hold_window()), so that a screen
  // inflates nothing with zlib and copies no inflate state. Out when the data breaks the stream,
  // starts a scanline with a byte over 4, runs past the image data's end, ends the stream before
  // the last place or holds a match that breaks `matches`: a wrong chunk soon shows one of
  // these. Otherwise the bytes made are scored under `limits` as a probe would score
  // them, and scored, with how the probe would have ended:
  // Continues when the walk took in all of the data, Stopped when it stopped at kScreened bytes
  // or on a bad mean. Not scored where only zlib's state serves: at the last place, where the
  // walk stopped before a match that reaches before the window held, and for a chunk that makes
  // too few bytes to judge (see look_ahead).
  Screen screen(std::size_t g, std::size_t depth, bool last, const MatchRules& matches,
                const FeedLimits& limits) {
    history_.resize(window_held_);
    const DeflateWalk& walk = walks_[depth];
    const std::uint64_t here = walk.output();
    const std::uint64_t first = here - std::min<std::uint64_t>(here, window_held_);
    const DeflateWalk::Look look =
        walk.look(data_of(g), here + kScreened, history_, first, matches.bounds());
    const std::size_t made = history_.size() - window_held_;
    // The bytes of stored blocks are copied, each made once and read once (from this chunk's
    // data, but for the few bytes the walk held back from the chunk before).
    const std::uint64_t stored = look.stored;
    charge(kScreenWork + (made - stored) +
           (look.read - std::min<std::uint64_t>(look.read, stored)) + 2 * stored / kStoredShare +
           look.codes_built * kTrialWork);
    if (look.broken || matches.broken_by(look.count) || made > layout_.total_bytes() - here ||
        (look.ended && !last))
      return {.out = true};
    for (std::uint64_t row = layout_.next_row_start(here); row - here < made;
         row = layout_.next_row_start(row + 1))
      if (history_[window_held_ + (row - here)] > 4)
        return {.out = true};
    if (last || (!look.whole && made < kScreened))
      return {};
    screen_scanlines_.copy_from(current().scanlines());
    Screen scored{.scored = true};
    JudgedScore judged(screen_scanlines_, scored.distance_sum, scored.bytes_scored, limits,
                       kFeedWindow);
    const Fed fed = judged.take(std::span(history_).subspan(window_held_));
    if (fed == Fed::Fails)
      return {.out = true};
    if (fed == Fed::Continues && look.whole && scored.bytes_scored < kEvidenceBytes)
      return {};
    scored.fed = fed == Fed::Continues && look.whole ? Fed::Continues : Fed::Stopped;
    return scored;
  }

  // Fills candidates_[depth] with the groups that may stand there, best first: the first tier
  // (those that score no worse than kStrictTimes the chunk placed before, the kStrictCandidates
  // best), or with `second_tier` every other group that candidates_[depth] did not hold. False
  // when a bound was reached.
  bool rank(std::size_t depth, bool last, bool second_tier) {
    if (!second_tier) {
      const KeptTiers::Found kept = first_tiers_.find(path_keys_[depth]);
      if (kept.found) {
        candidates_[depth].assign(kept.groups.begin(), kept.groups.end());
        next_[depth] = 0;
        rank_undone_lower(depth);
        rank_hint_first(depth);
        rank_leading_first(depth);
        return true;
      }
    }
    const std::uint64_t reference = this->reference();
    const std::uint64_t strict_limit = !second_tier && reference != kUnscored
                                           ? reference * kStrictTimes + kStrictMargin
                                           : kUnscored;
    std::vector<bool> tried(groups_.size(), false);
    if (second_tier)
      for (const std::uint32_t g : candidates_[depth])
        tried[g] = true;
    // Where the path so far shows an encoder that makes every match as long, or as near, as it
    // can, a chunk whose data holds a match that breaks the rule is left to the second tier, and
    // ranked there after every other.
    const MatchRules rules = rules_at(depth);
    const bool matches_held = rules.any();
    if (walked()) {
      hold_window();
      walks_[depth].keep_codes();
    }
    std::vector<Ranked> ranked;
    const std::uint64_t ratio = path_ratio(depth);
    const bool pinned = !second_tier && pin_headers(depth);
    for (std::size_t g = 0; g < groups_.size(); ++g) {
      if (left_[g] == 0 || tried[g] || (!second_tier && held_out(g, depth, last, pinned)))
        continue;
      const FeedLimits limits{.score_bytes = kProbeScored,
                              .mean_over = worse_than(reference),
                              .judged_after = probe_judged_after(g, ratio)};
      Screen screened;
      if (walked()) {
        screened = screen(g, depth, last, second_tier ? MatchRules{} : rules, limits);
        if (screened.out) {
          if (stopped())
            break;
          continue;
        }
      }
      const Fed fed = screened.scored ? screened.fed : try_group(g, last, limits);
      if (fed == Fed::Fails)
        continue;
      std::uint64_t probe =
          screened.scored ? score_of(screened.distance_sum, screened.bytes_scored) : score();
      if (fed == Fed::Continues && !last && !screened.scored && trial_->scored() < kEvidenceBytes) {
        probe = look_ahead(g, depth);
        if (probe == kUnscored)
          continue;
        ranked.push_back({probe, probe, static_cast<std::uint32_t>(g)});
      } else if (probe <= strict_limit) {
        ranked.push_back({probe, fed == Fed::Continues ? probe : kUnscored,
                          static_cast<std::uint32_t>(g),
                          screened.scored ? screened.bytes_scored : trial_->scored()});
      }
    }
    if (stopped())
      return false;
    // Ties are broken by group, with std::sort (libstdc++'s stable_sort uses a function that
    // clang reports as deprecated).
    std::sort(ranked.begin(), ranked.end(), [](const Ranked& x, const Ranked& y) {
      return std::tie(x.probe, x.group) < std::tie(y.probe, y.group);
    });
    std::uint64_t best_whole = kUnscored;
    for (const Ranked& entry : ranked)
      best_whole = std::min(best_whole, entry.whole);
    std::size_t kept = 0;
    const auto check_matches = [&](Ranked& entry, Fed fed) {
      entry.walked = true;
      entry.longer = fed != Fed::Fails && breaks_rules(entry.group, depth, rules);
    };
    for (std::size_t i = 0; i < ranked.size(); ++i) {
      Ranked entry = ranked[i];
      if (entry.whole == kUnscored && (i < kRescored || entry.probe <= worse_than(best_whole))) {
        const Fed fed =
            try_group(entry.group, last,
                      {.mean_over = worse_than(best_whole),
                       .judged_after = std::clamp(entry.probed, kJudgedAfter,
                                                  probe_judged_after(entry.group, ratio))},
                      nullptr, matches_held ? kChunkChecked : 0);
        if (fed == Fed::Fails)
          continue;
        if (matches_held) {
          check_matches(entry, fed);
          if (entry.longer && !second_tier)
            continue;
        }
        if (fed == Fed::Continues && !entry.longer) {
          entry.whole = score();
          best_whole = std::min(best_whole, entry.whole);
        }
      }
      if (entry.whole == kUnscored || entry.whole <= strict_limit)
        ranked[kept++] = entry;
    }
    if (stopped())
      return false;
    ranked.resize(kept);
    std::sort(ranked.begin(), ranked.end(), [](const Ranked& x, const Ranked& y) {
      return std::tie(x.whole, x.probe, x.group) < std::tie(y.whole, y.probe, y.group);
    });
    if (!second_tier && ranked.size() > kStrictCandidates)
      ranked.resize(kStrictCandidates);
    if (second_tier && matches_held) {
      // Every chunk is checked, and those that hold a match that breaks the rules go last. (In the
      // first tier, place_next checks the chunks not checked here.)
      for (Ranked& entry : ranked)
        if (!entry.walked)
          check_matches(entry, try_group(entry.group, last, {.score_bytes = kWalkChecked}, nullptr,
                                         kWalkChecked));
      if (stopped())
        return false;
      // In their order, without std::stable_partition (libstdc++'s uses a function that clang
      // reports as deprecated).
      std::vector<Ranked> ordered;
      ordered.reserve(ranked.size());
      for (const bool longer : {false, true})
        for (const Ranked& entry : ranked)
          if (entry.longer == longer)
            ordered.push_back(entry);
      ranked = std::move(ordered);
    }
    candidates_[depth].clear();
    for (const Ranked& entry : ranked)
      candidates_[depth].push_back(entry.group);
    next_[depth] = 0;
    if (!second_tier) {
      first_tiers_.insert(path_keys_[depth], candidates_[depth]);
      rank_undone_lower(depth);
      rank_hint_first(depth);
      rank_leading_first(depth);
    }
    return true;
  }

  // Whether pins_ holds the places that the stored blocks' headers pin groups to on the path to
  // `depth` (see pin_stored_headers): they follow from its first chunk.
  bool pin_headers(std::size_t depth) {
    if (depth == 0 || !options_.stored_headers_pinned)
      return false;
    if (pins_for_ != order_[0]) {
      pins_for_ = order_[0];
      // Each look at a chunk's bytes for a header counts as kLookWork bytes inflated: on the
      // development machine 764 million of them (a made stream of 90,300 blocks of one byte, in
      // 8,466 chunks) took 3.2 s, about 4 ns each, as long as a search takes to inflate 2 bytes.
      const std::uint64_t left = work_ < work_bound_ ? work_bound_ - work_ : 0;
      StoredPins pins = pin_stored_headers(chunks_, groups_, order_[0], tail_,
                                           layout_.total_bytes(), left / kLookWork);
      charge(pins.looks * kLookWork);
      pins_ = std::move(pins.places);
    }
    return !pins_.empty();
  }

  // Places the next of candidates_[depth] that continues the stream; false when none does (or
  // the trial bound was reached).
  bool place_next(std::size_t depth, bool last) {
    if (walked())
      hold_window();
    // The discrepancies that placing the chunk costs besides the chunks undone here.
    std::uint64_t cost = 0;
    while (next_[depth] < candidates_[depth].size()) {
      const std::size_t g = candidates_[depth][next_[depth]++];
      // (A kept first tier holds only groups left on its path; a path key that two paths shared
      // would show here.)
      if (left_[g] == 0)
        continue;
      if (try_group(g, last, {}, nullptr, walked() ? kChunkChecked : 0) != Fed::Continues) {
        if (stopped())
          return false;
        continue;
      }
      if (walked()) {
        if (walks_.size() < depth + 2) {
          walks_.resize(depth + 2);
          path_checked_.resize(depth + 2);
          path_extendable_.resize(depth + 2);
          path_nearer_.resize(depth + 2);
          path_odd_blocks_.resize(depth + 2);
        }
        walks_[depth + 1] = walks_[depth];
        // The walk at each place keeps its block's code lengths, but only the walks after the
        // chunk placed last keep the codes built from them (see rank).
        walks_[depth].drop_codes();
        // Nearer matches are counted only while the path shows none.
        const MatchRules rules = rules_at(depth);
        const WalkCount count = walk_look(g, walks_[depth + 1], UINT64_MAX,
                                          {.nearer_below = rules.nearest ? kNearerChecked : 0,
                                           .block_symbols = rules.block_symbols});
        const bool breaks_rules = rules.broken_by(count);
        if (!second_tier_[depth] && breaks_rules) {
          // Not in the first tier after all: offered again in the second.
          candidates_[depth].erase(candidates_[depth].begin() +
                                   static_cast<std::ptrdiff_t>(--next_[depth]));
          continue;
        }
        // (pass() places here only within the budget: spent_ and abandoned_ add up to no more.)
        cost = !breaks_rules                         ? 0
               : rules.breaks_only_zlib_guess(count) ? kZlibGuessBreakCost
                                                     : options_.rule_break_cost;
        if (cost > budget_ - spent_[depth] - abandoned_[depth]) {
          over_budget_ = true;
          continue;
        }
        path_checked_[depth + 1] = path_checked_[depth] + count.checked;
        path_extendable_[depth + 1] = path_extendable_[depth] + count.extendable;
        path_nearer_[depth + 1] = path_nearer_[depth] + count.nearer;
        path_odd_blocks_[depth + 1] = path_odd_blocks_[depth] + count.odd_blocks;
      }
      references_[depth] = score();
      spent_[depth + 1] = spent_[depth] + abandoned_[depth] + cost;
      path_input_[depth + 1] = path_input_[depth] + data_of(g).size();
      path_output_[depth + 1] = path_output_[depth] + trial_->inflated();
      evidenced_[depth] = trial_->scored() >= kEvidenceBytes;
      followed_[depth] = false;
      if (depth != 0)
        followed_[depth - 1] = true;
      path_keys_[depth + 1] = path_keys_[depth].then(g);
      ++moves_;
      order_.push_back(g);
      --left_[g];
      led_to_.placed(depth, g);
      deepest_common_.placed(depth, g);
      // The state after the chunk takes the slot of the one kept longest.
      std::swap(recent_[(depth + 1) % recent_.size()], trial_);
      if (depth + 2 > recent_.size())
        recent_from_ = std::max(recent_from_, depth + 2 - recent_.size());
      if ((depth + 1) % kCheckpointEvery == 0) {
        const std::size_t slot = (depth + 1) / kCheckpointEvery;
        if (slot == checkpoints_.size())
          checkpoints_.push_back(std::make_unique<InflateState>(layout_, pool_));
        checkpoints_[slot]->copy_from(current());
      }
      if (depth + 1 > deepest_) {
        deepest_ = depth + 1;
        led_deeper_ = leads(depth + 1);
        // The deepest path is the path placed: only the places after the one they share change.
        const auto shared = static_cast<std::ptrdiff_t>(deepest_common_.length());
        deepest_path_.resize(order_.size());
        std::copy(order_.begin() + shared, order_.end(), deepest_path_.begin() + shared);
        deepest_scores_.resize(order_.size());
        std::copy(references_.begin() + shared,
                  references_.begin() + static_cast<std::ptrdiff_t>(order_.size()),
                  deepest_scores_.begin() + shared);
        deepest_common_.reset(order_.size());
        deepest_leads_ = led_deeper_;
        if (options_.progress)
          options_.progress(deepest_, placing_);
      }
      return true;
    }
    return false;
  }

  // The state after the chunks placed.
  InflateState& current() { return *recent_[order_.size() % recent_.size()]; }

  // Undoes the chunk placed last: its group is available again, and current() is the state
  // before it: a recent state, or one rebuilt from the checkpoint below, which keeps the states
  // of the places before it as recent ones.
  void undo_last() {
    ++moves_;
    ++left_[order_.back()];
    order_.pop_back();
    const std::size_t back_to = order_.size();
    led_to_.undone_to(back_to);
    deepest_common_.undone_to(back_to);
    if (back_to >= recent_from_)
      return;
    const std::size_t kept = recent_.size();
    const std::size_t base = back_to / kCheckpointEvery * kCheckpointEvery;
    recent_from_ = std::max(base, back_to + 1 > kept ? back_to + 1 - kept : 0);
    recent_[base % kept]->copy_from(*checkpoints_[base / kCheckpointEvery]);
    for (std::size_t d = base; d < back_to; ++d) {
      std::unique_ptr<InflateState>& here = recent_[d % kept];
      std::unique_ptr<InflateState>& next = recent_[(d + 1) % kept];
      if (d >= recent_from_) {
        next->copy_from(*here);
        work_ += kTrialWork;
      } else {
        std::swap(here, next);
      }
      next->feed(data_of(order_[d]), false, window_);
      work_ += next->inflated();
    }
  }

  const std::vector<std::span<const std::uint8_t>>& chunks_;
  const std::vector<std::vector<std::size_t>>& groups_;
  const ImageLayout& layout_;
  const SearchOptions& options_;
  std::size_t placing_;  // the chunks with bytes, which the search places
  std::size_t tail_;     // short_last_group(), or kNoShortLast
  std::array<std::uint8_t, kFeedWindow> window_{};  // what each feed inflates goes through here
  std::uint64_t trials_ = 0;                        // over all runs
  std::size_t deepest_ = 0;                         // over all runs
  SearchOutcome::End end_ = SearchOutcome::End::NoOrder;  // NoOrder: no bound reached
  std::uint64_t work_ = 0;                                // over all runs
  std::uint64_t checksum_misses_ = 0;                     // over all runs
  std::optional<PathKey> last_miss_;                      // the order that failed on it last
  std::uint64_t work_bound_;
  InflatePool pool_;
  // The state of one run.
  std::vector<std::size_t> order_;
  std::vector<std::size_t> left_;
  std::vector<std::vector<std::uint32_t>> candidates_;
  std::vector<std::size_t> next_;
  std::vector<std::unique_ptr<InflateState>> checkpoints_;
  std::unique_ptr<InflateState> trial_, ahead_;
  // The walk of the stream's symbols after each place of the path, and the matches checked and
  // found extendable or nearer, and the blocks of another size, on the path up to it (see
  // DeflateWalk).
  std::vector<DeflateWalk> walks_;
  std::vector<std::uint64_t> path_checked_, path_extendable_, path_nearer_, path_odd_blocks_;
  // The output a walk checks against: current()'s window (its first window_held_ bytes), then
  // what the last trial that kept its bytes inflated.
  std::vector<std::uint8_t> history_;
  std::size_t window_held_ = 0;
  // The chunks placed and undone so far (moves_), and their number when history_ took its window.
  std::uint64_t moves_ = 0;
  std::uint64_t window_held_for_ = std::numeric_limits<std::uint64_t>::max();
  // The scanlines after current() that a screen scores its bytes on.
  ScanlineScore screen_scanlines_;
  // The states after the last places: the state after d chunks is recent_[d % recent_.size()]
  // for every d from recent_from_ to order_.size(), so that most backtracks replay nothing.
  std::vector<std::unique_ptr<InflateState>> recent_;
  std::size_t recent_from_ = 0;
  std::uint64_t budget_ = 0;  // the discrepancies a pass may spend
  std::uint64_t passes_ = 0;  // the passes started
  // The path of the deepest place reached (deepest_), over all passes, and how much of it the
  // path placed shares; the same as it stood when the pass started, which the pass follows, and
  // how much of that the path placed follows; and whether the pass reached a new deepest.
  std::vector<std::size_t> deepest_path_, leading_;
  FollowedPath deepest_common_{deepest_path_}, led_to_{leading_};
  // The score of the chunk at each place of deepest_path_; the pass's turn (lead_to_turn), and
  // each turn a pass took, with the key of the path through it.
  std::vector<std::uint64_t> deepest_scores_;
  std::size_t turn_ = kNoTurn;
  std::vector<std::pair<std::size_t, PathKey>> turns_taken_;
  bool led_deeper_ = false;
  bool deepest_leads_ = false;            // whether deepest_path_ leads the passes (see leads)
  bool over_budget_ = false;              // whether the pass left out a path over its budget
  std::vector<std::uint64_t> abandoned_;  // at each place, the chunks placed there and undone
  // For each group, the first place of the path where it was placed and undone, or kNotUndone;
  // and the groups so undone, in the order of their places (see rank_undone_lower).
  static constexpr std::size_t kNotUndone = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> undone_at_;
  std::vector<std::uint32_t> undone_;
  // The places the stored blocks' headers pin groups to (kNotPinned: none), when the path's first
  // chunk is pins_for_ (a group; SIZE_MAX before the first place is filled).
  std::vector<std::size_t> pins_;
  std::size_t pins_for_ = std::numeric_limits<std::size_t>::max();
  std::vector<bool> evidenced_;  // whether the chunk at each place scored kEvidenceBytes or more
  // Whether the chunk at each place was followed since it was placed: by a chunk placed after it,
  // or by a whole order that failed on the Adler-32 alone.
  std::vector<bool> followed_;
  std::vector<std::uint64_t> spent_;  // before each place, the discrepancies of the path to it
  // Before each place, the bytes of data placed and the bytes they inflated to (zlib's own
  // totals are a uLong, 32 bits on Windows).
  std::vector<std::uint64_t> path_input_, path_output_;
  std::vector<bool> second_tier_;  // whether candidates_[d] holds the second tier
  // The first tier of each place ranked in any pass, by the path to it (path_keys_[d]: the key of
  // the first d groups of order_).
  std::vector<PathKey> path_keys_;
  // Room made at the start for a pass that ranks each place once, and for at most kMaxWalked
  // places: the table is taken at once (24 bytes a slot, two slots a place), which a search of
  // many tiny chunks should not pay before it has ranked anything.
  KeptTiers first_tiers_{options_.first_tiers_memory, std::min(placing_, kMaxWalked),
                         kStrictCandidates};
  std::vector<std::uint64_t> references_;  // the score of the chunk placed at each place
  // The successor hints (see hints_for) for the path's first group hints_from_.
  SuccessorHints hints_;
  std::size_t hints_from_ = kNoSuccessor;
};

}  // namespace

std::uint64_t default_work_bound(const ImageLayout& layout) noexcept {
  const std::uint64_t total = layout.total_bytes();
  const std::uint64_t scaled =
      total > kMaxWork / kWorkPerImageByte ? kMaxWork : total * kWorkPerImageByte;
  return std::clamp(scaled, kMinWork, kMaxWork);
}

std::vector<std::vector<std::size_t>> group_identical(
    const std::vector<std::span<const std::uint8_t>>& chunks) {
  std::vector<std::size_t> sorted;
  for (std::size_t i = 0; i < chunks.size(); ++i)
    if (!chunks[i].empty())
      sorted.push_back(i);
  const auto less = [&](std::size_t a, std::size_t b) {
    const auto x = chunks[a], y = chunks[b];
    if (x.size() != y.size())
      return x.size() < y.size();
    const int order = std::memcmp(x.data(), y.data(), x.size());
    return order != 0 ? order < 0 : a < b;
  };
  std::sort(sorted.begin(), sorted.end(), less);
  std::vector<std::vector<std::size_t>> groups;
  for (std::size_t k = 0; k < sorted.size(); ++k) {
    const auto here = chunks[sorted[k]];
    if (k == 0 || !std::ranges::equal(chunks[sorted[k - 1]], here))
      groups.emplace_back();
    groups.back().push_back(sorted[k]);
  }
  std::sort(groups.begin(), groups.end(),
            [](const auto& a, const auto& b) { return a.front() < b.front(); });
  return groups;
}

std::size_t short_last_group(const std::vector<std::span<const std::uint8_t>>& chunks,
                             const std::vector<std::vector<std::size_t>>& groups) {
  if (groups.size() < 3)
    return kNoShortLast;
  const auto size_of = [&](std::size_t g) { return chunks[groups[g].front()].size(); };
  // The size that all groups but one share is group 0's, or group 1's when group 0 is the odd
  // one.
  const std::size_t common =
      size_of(0) == size_of(1) || size_of(0) == size_of(2) ? size_of(0) : size_of(1);
  std::size_t odd = kNoShortLast;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (size_of(g) == common)
      continue;
    if (odd != kNoShortLast || size_of(g) > common)
      return kNoShortLast;
    odd = g;
  }
  return odd;
}

SearchOutcome search_order(const std::vector<std::span<const std::uint8_t>>& chunks,
                           const std::vector<std::vector<std::size_t>>& groups,
                           const ImageLayout& layout, const SearchOptions& options) {
  // Kept off the stack: it holds a window of some kilobytes besides its states.
  auto search = std::make_unique<OrderSearch>(chunks, groups, layout, options);
  SearchOutcome outcome;
  outcome.order = search->run();
  outcome.work_bound = search->work_bound();
  outcome.trials = search->trials();
  outcome.work = search->work();
  outcome.checksum_misses = search->checksum_misses();
  outcome.passes = search->passes();
  outcome.budget = search->budget();
  outcome.turns = search->turns();
  outcome.end = !outcome.order.empty() ? SearchOutcome::End::Found : search->end();
  if (outcome.end == SearchOutcome::End::Found) {
    outcome.checked_matches = search->checked_matches();
    outcome.extendable_matches = search->extendable_matches();
    outcome.nearer_matches = search->nearer_matches();
  }
  return outcome;
}

}  // namespace chunkveil

/*
 * Checks untrusted CBOR bytes for shape before the JSON library parses them. ShapeCheck walks the
 * encoding without recursion. run reads each initial byte; item decodes its argument and either
 * skips a string payload or pushes a Frame for a container; completeItem counts finished items
 * against the open frames until the top-level item closes. The position, item count and frame
 * stack belong to one walk, so every call builds a fresh ShapeCheck.
 */
#include "platform/cloudkit/BoundedCBOR.h"

#include <vector>

namespace ck {

namespace {

constexpr std::uint8_t kBreak = 0xFF;
constexpr std::uint8_t kIndefinite = 31;

enum Major : std::uint8_t {
    unsignedInteger = 0,
    negativeInteger = 1,
    byteString = 2,
    textString = 3,
    array = 4,
    map = 5,
    tag = 6,
    simpleOrFloat = 7,
};

// Walks the items of one CBOR encoding and checks them against the limits; see the
// header for the rules.
class ShapeCheck {
public:
    ShapeCheck(std::span<const std::uint8_t> bytes, CBORLimits limits)
        : bytes_(bytes), limits_(limits) {}

    bool run(std::string& reason) {
        while (true) {
            if (pos_ >= bytes_.size()) return fail(reason, "truncated");
            const std::uint8_t initial = bytes_[pos_++];
            if (initial == kBreak) {
                // A break must close an indefinite container on top of the stack; at top level or
                // inside a definite container it is refused.
                if (stack_.empty() || !stack_.back().indefinite) return fail(reason, "stray break");
                // An indefinite map counts keys and values alike, so an odd count at its break
                // leaves a key unpaired.
                if (stack_.back().isMap && stack_.back().count % 2 != 0) {
                    return fail(reason, "map key without a value");
                }
                // The closed container is itself one finished item of its parent, so control falls
                // through to completeItem.
                stack_.pop_back();
            } else {
                // Only the initial bytes of items count; the chunks of an indefinite string are
                // read inside item and do not count.
                if (++items_ > limits_.maximumItems) return fail(reason, "too many items");
                const Step step = item(initial, reason);
                if (step == Step::failed) return false;
                if (step == Step::opened) continue;
            }
            if (completeItem()) {
                if (pos_ != bytes_.size()) return fail(reason, "trailing bytes");
                return true;
            }
        }
    }

private:
    // A container being walked: the items still due for a definite one, the items seen
    // so far for an indefinite one.
    struct Frame {
        bool indefinite;
        bool isMap;
        std::uint64_t remaining;
        std::uint64_t count;
    };

    enum class Step { complete, opened, failed };

    static bool fail(std::string& reason, const char* why) {
        reason = why;
        return false;
    }

    std::size_t left() const { return bytes_.size() - pos_; }

    // The argument of an initial byte: in the byte itself or in the 1, 2, 4 or 8 bytes
    // that follow, big-endian.
    bool argument(std::uint8_t info, std::uint64_t& value) {
        if (info < 24) {
            value = info;
            return true;
        }
        if (info > 27) return false;
        // For example, info 25 gives 1 << 1, a two-byte argument, and info 27 gives eight bytes.
        const std::size_t size = std::size_t{1} << (info - 24);
        if (left() < size) return false;
        value = 0;
        for (std::size_t i = 0; i < size; ++i) value = (value << 8) | bytes_[pos_++];
        return true;
    }

    bool skip(std::uint64_t length) {
        if (length > left()) return false;
        pos_ += static_cast<std::size_t>(length);
        return true;
    }

    bool open(bool indefinite, bool isMap, std::uint64_t remaining) {
        // The new container would sit one level below the open frames; with the default limit of
        // 64, a 65th open container is refused.
        if (stack_.size() + 1 > limits_.maximumDepth) return false;
        stack_.push_back(Frame{indefinite, isMap, remaining, 0});
        return true;
    }

    Step item(std::uint8_t initial, std::string& reason) {
        // The top three bits give the major type and the low five the additional information: 0x83
        // is major 4, an array, with info 3, so three items.
        const auto major = static_cast<Major>(initial >> 5);
        const std::uint8_t info = initial & 0x1F;
        std::uint64_t value = 0;
        switch (major) {
            case unsignedInteger:
            case negativeInteger:
                if (!argument(info, value)) return failed(reason, "bad integer");
                return Step::complete;
            case byteString:
            case textString:
                if (info != kIndefinite) {
                    if (!argument(info, value) || !skip(value)) return failed(reason, "bad string");
                    return Step::complete;
                }
                while (true) {
                    if (pos_ >= bytes_.size()) return failed(reason, "truncated string");
                    const std::uint8_t chunk = bytes_[pos_++];
                    if (chunk == kBreak) return Step::complete;
                    // Each chunk must be a definite string of the same major type, so an
                    // indefinite chunk, or a text chunk inside a byte string, is refused.
                    if ((chunk >> 5) != major || (chunk & 0x1F) == kIndefinite) {
                        return failed(reason, "bad string chunk");
                    }
                    if (!argument(chunk & 0x1F, value) || !skip(value)) {
                        return failed(reason, "bad string chunk");
                    }
                }
            case array:
            case map: {
                const bool isMap = major == map;
                if (info == kIndefinite) {
                    return open(true, isMap, 0) ? Step::opened : failed(reason, "too deep");
                }
                // Every item takes at least one byte, so a count past the bytes left is a lie.
                if (!argument(info, value)) return failed(reason, "bad container length");
                // Each map entry is a key and a value of at least one byte each: with 10 bytes
                // left, a map of 6 entries is refused and a map of 5 passes.
                if (value > (isMap ? left() / 2 : left())) {
                    return failed(reason, "container longer than the data");
                }
                // An empty definite container is finished at once and opens no frame, so it adds
                // no depth.
                if (value == 0) return Step::complete;
                return open(false, isMap, isMap ? value * 2 : value) ? Step::opened
                                                                     : failed(reason, "too deep");
            }
            case tag:
                return failed(reason, "tags are not used");
            case simpleOrFloat:
                if (info >= 20 && info <= 23)
                    return Step::complete;  // false, true, null, undefined
                if (info >= 25 && info <= 27) {
                    return skip(std::uint64_t{1} << (info - 24))
                               ? Step::complete
                               : failed(reason, "truncated float");
                }
                // Simple values below 20, the one-byte simple form at info 24, and reserved info
                // 28 to 30 all end here.
                return failed(reason, "unsupported simple value");
        }
        return failed(reason, "unknown major type");
    }

    static Step failed(std::string& reason, const char* why) {
        reason = why;
        return Step::failed;
    }

    // Counts one finished item against the open containers, closing every definite one
    // that it completes. True when the top-level item is finished.
    bool completeItem() {
        // For [1, 2], encoded 0x82 0x01 0x02: the array opens a frame with 2 due, the 1 leaves 1
        // due, the 2 leaves 0, the frame pops, and with the stack empty the top-level item is
        // done.
        while (!stack_.empty()) {
            Frame& top = stack_.back();
            if (top.indefinite) {
                ++top.count;
                return false;
            }
            if (--top.remaining > 0) return false;
            stack_.pop_back();
        }
        return true;
    }

    std::span<const std::uint8_t> bytes_;
    CBORLimits limits_;
    std::size_t pos_ = 0;
    std::size_t items_ = 0;
    std::vector<Frame> stack_;
};

}  // namespace

bool isBoundedCBOR(std::span<const std::uint8_t> bytes, std::string& reason, CBORLimits limits) {
    return ShapeCheck(bytes, limits).run(reason);
}

std::optional<nlohmann::json> parseBoundedCBOR(std::span<const std::uint8_t> bytes,
                                               std::string& reason, CBORLimits limits) {
    // The walk runs first, so the recursive library parser sees only bytes whose nesting and
    // lengths already passed the limits.
    if (!isBoundedCBOR(bytes, reason, limits)) return std::nullopt;
    try {
        // Strict parsing refuses bytes left after the item, and with exceptions off a failure
        // comes back as a discarded value instead of a throw.
        nlohmann::json value = nlohmann::json::from_cbor(bytes.begin(), bytes.end(),
                                                         /*strict=*/true,
                                                         /*allow_exceptions=*/false);
        if (value.is_discarded()) {
            reason = "not CBOR";
            return std::nullopt;
        }
        return value;
    } catch (const nlohmann::json::exception& error) {
        // Any library exception that still escapes becomes the reason instead of propagating.
        reason = error.what();
        return std::nullopt;
    }
}

}  // namespace ck

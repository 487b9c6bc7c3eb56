#pragma once
// What storing one listing came to. The message is the store's own text (Turkish, as the
// operator has always seen it); callers decide by `kind`, never by the text.
#include <cstdint>
#include <string>

namespace qx {

struct SaveResult {
    enum class Kind {
        Saved,       // stored now
        Duplicate,   // the operator already holds the number
        Queued,      // kept in the local outbox until the server answers
        Failed,      // this listing could not be stored; the next one may be
        Unwritable,  // the store cannot be written at all (full disk, read-only file or folder)
    };
    Kind kind = Kind::Failed;
    std::string message;
    // Listings that waited in the outbox and went to the server in this save, ahead of its own:
    // stored, but counted apart from the run's own saves.
    std::int64_t delivered_from_outbox = 0;

    bool success() const { return kind == Kind::Saved; }
    static SaveResult saved() { return {Kind::Saved, "Basarili"}; }
};

}  // namespace qx

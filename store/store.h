#pragma once
// Store: everything the application keeps, behind one interface with two backends.
//
//   embedded  (store/embedded)  a SQLite file in the working directory; the default
//   mongodb   (store/mongodb)   a MongoDB deployment shared by a team (MONGODB_URI or MONGODB_HOST)
//
// Both keep the same documents (`_id` an ObjectId), take the same collection names and print the
// same console lines. Callers see only the concern they use: ReferenceData, CompanyRecords,
// GatewayDocuments; a Store is all three with its connections. The two "connections" of the
// reference data and the application data are kept apart, because the MongoDB backend opens two
// databases; the embedded one opens both in its one file.
//
// Nothing throws: failures print one console line and answer false, an empty list, 0 or a failed
// result, as each operation says.
#include <optional>
#include <string>

#include "store/company_records.h"
#include "store/document_values.h"
#include "store/gateway_documents.h"
#include "store/reference_data.h"

namespace qx {

class Store : public ReferenceData, public CompanyRecords, public GatewayDocuments {
public:
    ~Store() override = default;

    // "embedded" or "mongodb".
    virtual const char* backend() const = 0;
    // Where the data lives, for messages: the file, or the server without its login.
    virtual std::string location() const = 0;
    // The reason of the last failed connection attempt (empty when none), for the error box.
    virtual std::string last_error() const = 0;
    // Why the last connection attempt failed, when it did because the store cannot be written (a
    // read-only file or folder, a full disk) rather than because it cannot be reached.
    virtual std::optional<std::string> unwritable_reason() const { return std::nullopt; }

    // One connection to the application data serves both concerns that live in it.
    bool connect_quarrix() override = 0;
    bool is_quarrix_connected() const override = 0;
    void close() override = 0;
};

}  // namespace qx

// How a put ended, as one value for tables of cases: the client says it by its return (a
// cancel) or by the error it throws.
#pragma once

#include <string>

#include "host/client.h"

namespace nuvexa {

enum class PutOutcome { written, writeFailed, cancelled, sourceFailed };

inline PutOutcome putOutcome(Client& client, const std::string& path, Source& source,
                             const FileStamp& stamp, uint8_t attributes,
                             const Progress& progress = {}) {
  try {
    return client.put(path, source, stamp, attributes, progress) ? PutOutcome::written
                                                                 : PutOutcome::cancelled;
  } catch (const RefusedError&) {
    return PutOutcome::writeFailed;
  } catch (const SourceError&) {
    return PutOutcome::sourceFailed;
  }
}

}  // namespace nuvexa

// What the fuzz targets of the service documents share: the bytes parsed
// into a tree, and a guard that lets only the readers' documented
// exceptions pass (anything else escapes and ends the run).
#pragma once

#include <boost/lexical_cast/bad_lexical_cast.hpp>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "tavro/common/exceptions.h"
#include "tavro/common/locale_table.h"
#include "tavro/common/xml_object.h"

namespace replyfuzz {

inline manager::XmlObjectPtr parse(const std::uint8_t *data, std::size_t size) {
  return manager::parseXmlObject(manager::MemoryView(data, static_cast<std::uint32_t>(size)));
}

// Runs the read; true when it returned.
template <typename Read> bool guarded(Read &&read) {
  try {
    read();
    return true;
  } catch (const manager::XmlException &) {
  } catch (const manager::FormatException &) {
  } catch (const manager::LocaleException &) {
  } catch (const boost::bad_lexical_cast &) {
  } catch (const std::runtime_error &e) {
    if (std::strcmp(e.what(), "XML object reader not found.") != 0 &&
        std::strcmp(e.what(), "Unrecognizable bool value.") != 0)
      throw;
  }
  return false;
}

} // namespace replyfuzz

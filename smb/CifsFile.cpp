#include "smb/CifsFile.hpp"

namespace rivorido {

std::atomic<int> CifsFile::responseTimeout_{10000};
std::atomic<int> CifsFile::connectionTimeout_{60000};

}  // namespace rivorido

#include "smb/file/CifsFile.hpp"

#include "smb/dfs/Dfs.hpp"

namespace rivorido {

std::atomic<int> CifsFile::responseTimeout_{10000};
std::atomic<int> CifsFile::connectionTimeout_{60000};

Dfs& CifsFile::dfs() {
    static Dfs* const instance = new Dfs();  // never destroyed: exchanges may outlive static teardown
    return *instance;
}

}  // namespace rivorido

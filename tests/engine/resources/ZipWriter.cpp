/*
 * Builds an archive entry by entry and writes it out on closing; a failed ASSERT leaves only this
 * helper, and the calling test goes on.
 */
#include "ZipWriter.h"

#include <gtest/gtest.h>
#include <zip.h>

namespace Keystone::Test
{

void WriteZip(const std::filesystem::path& path,
              const std::vector<std::pair<std::string, std::string>>& entries, const std::string& password)
{
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr) << "zip_open " << error;
    for (const auto& [name, content] : entries)
    {
        // The content is borrowed, not copied (last argument 0), and read when zip_close writes
        // the archive, so entries must outlive that call.
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        ASSERT_NE(source, nullptr);
        zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE);
        ASSERT_GE(index, 0) << zip_strerror(archive);
        if (!password.empty())
        {
            ASSERT_EQ(zip_file_set_encryption(archive, zip_uint64_t(index), ZIP_EM_AES_256, password.c_str()),
                      0);
        }
    }
    ASSERT_EQ(zip_close(archive), 0);
}

} // namespace Keystone::Test

#include "bench/support/BenchModels.h"

#include <fstream>

#include "tests/engine/geometry/SkinTestModels.h"

namespace KeystoneBench
{

void WriteChainModel(const std::filesystem::path& base, const std::string& name)
{
    SkinTest::ChainShape shape;
    shape.bones = 8;
    shape.columns = 4;
    shape.rows = 16;
    shape.height = 1.8f;
    SkinTest::WriteChain(base / "chain", shape);
    std::ofstream(base / "chain" / "chain.txt") << SkinTest::ChainDescription();
    std::filesystem::create_directories(base / "resources");
    std::ofstream(base / "resources" / "SkinModel.xml")
        << "<SkinModel><Att Name=\"Name\" Val=\"" << name
        << "\"/><Att Name=\"TypeName\" Val=\"SkinModel\"/><Att Name=\"File\" Val=\"chain/chain.txt\"/></SkinModel>";
}

} // namespace KeystoneBench

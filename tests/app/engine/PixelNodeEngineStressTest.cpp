// Render workers running nodes of the same types at once, on shared input
// images and a shared previous output, while other threads test type flags and
// compare values, as the GUI thread and the render cache do. Meant to be run
// under ThreadSanitizer (-DVELLORA_TSAN=ON) as well as in the normal build;
// the loops are bounded.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "app/engine/PixelNodeEngine.h"
#include "app/engine/QVariantUtility.h"
#include "core/plugin/RunInterface.h"
#include "core/image/Color.h"
#include "core/image/Image.h"
#include "tests/core/nodes/TestNode.h"
#include "tests/support/TestImages.h"

#if defined(__SANITIZE_THREAD__)
#include <tbb/global_control.h>
#endif

using Vellora::Image;
using Vellora::ImagePtr;
using Vellora::NodeData;
using Vellora::Rect;

namespace {

constexpr unsigned int Width = 64;
constexpr unsigned int Height = 48;

ImagePtr imageOf(const QVariant& value) { return value.value<ImagePtr>(); }

// Every sample inverted; the output carries a profile of its own, which the
// engine replaces by the input's.
void invert(const Vellora::RunParameters& parameters, const Vellora::RunSettings&, const Vellora::RunStatus& status)
{
    if (status.isCancelled())
        return;
    const ImagePtr input = imageOf(parameters.node->inputs.value("image"));
    if (!input)
        return;
    Image result(*input);
    for (std::uint64_t i = 0; i < std::uint64_t(result.width) * result.height * 4; ++i)
        result.data[i] = (unsigned short)(65535 - result.data[i]);
    result.colorProfileHash = NoneColorProfileHash;
    parameters.node->outputs.insert("image", QVariant::fromValue<ImagePtr>(std::make_shared<const Image>(std::move(result))));
}

// Hands the input on as it is; the engine then clears the raw flag of the
// output, which must not reach the input shared with the other workers.
void passOn(const Vellora::RunParameters& parameters, const Vellora::RunSettings&, const Vellora::RunStatus&)
{
    parameters.node->outputs.insert("image", parameters.node->inputs.value("image"));
}

bool compareColors(const QVariant& a, const QVariant& b) { return a.value<Vellora::Color>() == b.value<Vellora::Color>(); }

} // namespace

TEST(PixelNodeEngineStress, WorkersRunNodesWhileOthersReadTheRegistries)
{
#if defined(__SANITIZE_THREAD__)
    // TBB's scheduler is not instrumented: its parallel loops run on the
    // calling thread here, so only our own threads meet.
    tbb::global_control serial(tbb::global_control::max_allowed_parallelism, 1);
#endif
    // Start-up: every registration before any other thread exists.
    PixelNodeEngine* engine = PixelNodeEngine::Get();
    const auto makeNode = []() -> Vellora::Node* { return new VelloraTest::TestNode(); };
    ASSERT_TRUE(engine->RegisterNode("p.node.invert", "Test", "Invert", Vellora::NODE_INCREMENTAL_UPDATE, makeNode,
                                     invert, {}, {}));
    ASSERT_TRUE(engine->RegisterNode("quorvane.core.node.demosaic", "Test", "Demosaic", 0, makeNode, invert, {}, {}));
    ASSERT_TRUE(engine->RegisterNode("quorvane.core.node.colorprofile", "Test", "Profile", 0, makeNode, passOn, {}, {}));
    const QString types[] = {"p.node.invert", "p.node.invert", "quorvane.core.node.demosaic",
                             "quorvane.core.node.colorprofile"};
    qRegisterMetaType<Vellora::Color>("Vellora::Color");
    QVariantUtility::registerType("Vellora::Color", compareColors, nullptr);

    // Shared by every worker, as the cache shares one node's results with all nodes downstream.
    Image inputPixels = VelloraTest::NoiseImage(Width, Height, 1);
    inputPixels.colorProfileHash = EmbeddedColorProfileHash;
    inputPixels.raw = true;
    inputPixels.cfa = true;
    const ImagePtr input = std::make_shared<const Image>(std::move(inputPixels));
    const ImagePtr previous = std::make_shared<const Image>(VelloraTest::NoiseImage(Width, Height, 2));
    const Image previousPixels(*previous);

    std::atomic<int> failures{0};
    std::atomic<bool> running{true};
    const auto worker = [&](int index) {
        for (int i = 0; i < 60; ++i) {
            NodeData node;
            node.id = std::uint64_t(index) * 1000 + i;
            node.type = types[i % 4];
            node.inputs.insert("image", QVariant::fromValue(input));
            node.outputs.insert("image", QVariant::fromValue(previous));
            Vellora::FieldUpdateRectMap inputRects;
            if (i % 4 == 1)
                inputRects.insert("image", Rect(int(i % Width), index, 8, 8));
            Vellora::FieldUpdateRectMap outputRects;
            Vellora::ThreadedOperationStatus word{0};
            if (!engine->RunNode(&node, Vellora::RunSettings(), inputRects, outputRects, Vellora::RunStatus{&word}))
                ++failures;
            const ImagePtr output = imageOf(node.outputs.value("image"));
            if (!output || output == previous || output == input || output->colorProfileHash != EmbeddedColorProfileHash
                || output->cfa == (node.type == "quorvane.core.node.demosaic")
                || output->raw == (node.type == "quorvane.core.node.colorprofile"))
                ++failures;
            // The render cache's copy of the value is read meanwhile.
            if (!QVariantUtility::isVelloraImagePtr(node.outputs.value("image")))
                ++failures;
        }
    };
    const auto reader = [&] {
        const QVariant color = QVariant::fromValue(Vellora::Color(1, 2, 3, 4));
        const QVariant image = QVariant::fromValue(input);
        while (running.load()) {
            if (!engine->IsNodeFlagSet("p.node.invert", Vellora::NODE_INCREMENTAL_UPDATE)
                || engine->IsNodeFlagSet("quorvane.core.node.demosaic", Vellora::NODE_REQUIRE_FULL)
                || engine->IsNodeFlagSet("p.node.unknown", 0))
                ++failures;
            if (!QVariantUtility::compare(color, color) || QVariantUtility::compare(QVariant(0.0), QVariant(1e-300))
                || !QVariantUtility::compare(QVariant(QString("a")), QVariant(QString("a")))
                || !QVariantUtility::canMerge(QVariant(1), QVariant(5), QVariant(9)))
                ++failures;
            if (!QVariantUtility::isVelloraImagePtr(image) || QVariantUtility::isVelloraImagePtr(color))
                ++failures;
            if (engine->NodesByCategory("Test").size() != 3)
                ++failures;
        }
    };

    std::vector<std::thread> workers;
    for (int index = 0; index < 4; ++index)
        workers.emplace_back(worker, index);
    std::vector<std::thread> readers;
    for (int index = 0; index < 2; ++index)
        readers.emplace_back(reader);
    for (auto& thread : workers)
        thread.join();
    running = false;
    for (auto& thread : readers)
        thread.join();

    EXPECT_EQ(failures.load(), 0);
    // Nobody wrote the shared images.
    EXPECT_EQ(std::memcmp(previous->data, previousPixels.data, previousPixels.byteSize), 0);
    EXPECT_TRUE(input->raw && input->cfa);
    EXPECT_EQ(input->colorProfileHash, EmbeddedColorProfileHash);
}

// nimbrel-pagehost: a processor and its editor's page bridge and server, without a window,
// so that a headless browser can test the real page against the real plug-in side.
//
// Prints the page's address on its first line, then serves until stdin closes or the time
// limit passes. Commands on stdin, one per line, each answered with one line:
//   get <parameter id>          -> "<id> <raw value>"
//   set <parameter id> <raw>    -> "ok" (a host-side change, with a gesture)
//   state                       -> "state <parameter id>=<raw> ..." for every parameter
//   bump <counter>              -> "ok"; counter: link, uiState, channelMonitor, layout
//   ui                          -> "ui modView=<n> autoGain=<0|1> adLinked=<0|1> lowerPanel=<n> surroundPair=<n> linkMask=<n>"
//   monitor                     -> "monitor mute=<abbr,...> solo=<abbr,...>"
// --layout <name> prepares with that output layout (stereo, 5.1, 7.1.4, 9.1.6 ...) and a stereo input;
// --panel <n> opens the page with that lower panel (1 advanced, 3 surround).
// Host change gestures are printed as they happen: "gesture begin <id>", "gesture end <id>".
#include "core/NimbrelProcessor.h"
#include "editor/NimbrelEditor.h"
#include "surround/NimbrelSurroundRender.h"

#include <atomic>
#include <cmath>
#include <iostream>
#include <string>
#include <thread>

namespace
{
struct Arguments
{
    double seconds = 0.0;
    bool audio = false;
    juce::String layout { "stereo" };
    int panel = 0;
};

Arguments parse (int argc, char** argv)
{
    Arguments a;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc)
            a.seconds = std::atof (argv[++i]);
        else if (arg == "--audio")
            a.audio = true;
        else if (arg == "--layout" && i + 1 < argc)
            a.layout = argv[++i];
        else if (arg == "--panel" && i + 1 < argc)
            a.panel = std::atoi (argv[++i]);
        else if (arg == "--help")
        {
            std::cout << "usage: nimbrel-pagehost [--seconds N] [--audio] [--layout NAME] [--panel N]" << std::endl;
            std::exit (0);
        }
    }
    return a;
}

// Prints the change gestures a host would record for automation.
struct GesturePrinter : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor* p, int index) override { print ("begin", p, index); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor* p, int index) override { print ("end", p, index); }

    static void print (const char* what, juce::AudioProcessor* p, int index)
    {
        if (auto* param = dynamic_cast<juce::AudioProcessorParameterWithID*> (p->getParameters()[index]))
            std::cout << "gesture " << what << " " << param->paramID << std::endl;
    }
};

juce::String answer (NimbrelProcessor& processor, const juce::String& line)
{
    const auto words = juce::StringArray::fromTokens (line.trim(), " ", "");
    if (words.isEmpty())
        return {};
    const auto& command = words[0];

    if (command == "get" && words.size() == 2)
    {
        auto* raw = processor.parameters.getRawParameterValue (words[1]);
        return raw != nullptr ? words[1] + " " + juce::String (raw->load(), 6) : "error unknown parameter";
    }
    if (command == "set" && words.size() == 3)
    {
        auto* p = processor.parameters.getParameter (words[1]);
        if (p == nullptr)
            return "error unknown parameter";
        p->beginChangeGesture();
        p->setValueNotifyingHost (p->convertTo0to1 (words[2].getFloatValue()));
        p->endChangeGesture();
        return "ok";
    }
    if (command == "state")
    {
        // Round-trips the saved state, so that what is printed is what a host would keep.
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        juce::String out ("state");
        if (auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize()))
            for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
                out << " " << child->getStringAttribute ("id") << "=" << child->getStringAttribute ("value");
        return out;
    }
    if (command == "ui")
        return "ui modView=" + juce::String (processor.modView)
             + " autoGain=" + juce::String ((int) processor.autoGainEnabled)
             + " adLinked=" + juce::String ((int) processor.ascendDescendLinked)
             + " lowerPanel=" + juce::String (processor.lowerPanel)
             + " surroundPair=" + juce::String (processor.surroundPair.load())
             + " linkMask=" + juce::String ((int) processor.linkMask.load());
    if (command == "bump" && words.size() == 2)
    {
        if (words[1] == "link") ++processor.linkVersion;
        else if (words[1] == "uiState") ++processor.uiStateVersion;
        else if (words[1] == "channelMonitor") ++processor.channelMonitorVersion;
        else if (words[1] == "layout") ++processor.layoutVersion;
        else return "error unknown counter";
        return "ok";
    }
    if (command == "monitor")
    {
        auto names = [] (uint64_t mask)
        {
            juce::StringArray list;
            for (int i = 0; i < 64; ++i)
                if ((mask >> i) & 1u)
                    list.add (juce::AudioChannelSet::getAbbreviatedChannelTypeName ((juce::AudioChannelSet::ChannelType) i));
            return list.joinIntoString (",");
        };
        return "monitor mute=" + names (processor.monitorMute.load()) + " solo=" + names (processor.monitorSolo.load());
    }
    return "error unknown command";
}
} // namespace

int main (int argc, char** argv)
{
    const auto args = parse (argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;

    NimbrelProcessor processor;
    constexpr double sampleRate = 48000.0;
    constexpr int block = 512;
    const auto output = NimbrelSurroundRender::findAcceptedLayout (args.layout);
    juce::AudioProcessor::BusesLayout buses;
    buses.inputBuses.add (juce::AudioChannelSet::stereo());
    buses.outputBuses.add (output);
    if (output.size() == 0 || ! processor.setBusesLayout (buses))
    {
        std::cerr << "nimbrel-pagehost: layout not accepted: " << args.layout << std::endl;
        return 1;
    }
    processor.setRateAndBufferSizeDetails (sampleRate, block);
    processor.prepareToPlay (sampleRate, block);
    processor.lowerPanel = args.panel;
    GesturePrinter gestures;
    processor.addListener (&gestures);

    std::unique_ptr<juce::AudioProcessorEditor> base (processor.createEditor());
    auto* editor = dynamic_cast<NimbrelEditor*> (base.get());
    const auto address = editor != nullptr ? editor->startHeadlessPageHost() : juce::String();
    if (address.isEmpty())
    {
        std::cerr << "nimbrel-pagehost: could not start the page server" << std::endl;
        return 1;
    }
    std::cout << address << std::endl;

    std::atomic<bool> running { true };
    auto* mm = juce::MessageManager::getInstance();

    // A -12 dBFS sine in real time, so that meters and spectrum move.
    std::thread audio;
    if (args.audio)
        audio = std::thread ([&]
                             {
                                 juce::AudioBuffer<float> buffer (juce::jmax (2, output.size()), block);
                                 juce::MidiBuffer midi;
                                 double phase = 0.0;
                                 const auto period = std::chrono::microseconds ((int) (1.0e6 * block / sampleRate));
                                 auto next = std::chrono::steady_clock::now();
                                 while (running)
                                 {
                                     for (int i = 0; i < block; ++i)
                                     {
                                         const auto s = (float) (0.25 * std::sin (phase));
                                         phase += 2.0 * juce::MathConstants<double>::pi * 440.0 / sampleRate;
                                         buffer.setSample (0, i, s);
                                         buffer.setSample (1, i, s);
                                     }
                                     for (int c = 2; c < buffer.getNumChannels(); ++c)
                                         buffer.clear (c, 0, block);
                                     processor.processBlock (buffer, midi);
                                     next += period;
                                     std::this_thread::sleep_until (next);
                                 }
                             });

    std::thread input ([&]
                       {
                           std::string line;
                           while (running && std::getline (std::cin, line))
                           {
                               const juce::String text (line);
                               juce::MessageManager::callAsync ([&processor, text]
                                                                { std::cout << answer (processor, text) << std::endl; });
                           }
                           running = false;
                           mm->stopDispatchLoop();
                       });
    input.detach();

    if (args.seconds > 0.0)
        juce::Timer::callAfterDelay ((int) (args.seconds * 1000.0), [mm] { mm->stopDispatchLoop(); });

    mm->runDispatchLoop();
    running = false;
    if (audio.joinable())
        audio.join();

    base.reset();
    processor.releaseResources();
    // The stdin reader may still be blocked; leave without waiting for it.
    std::cout.flush();
    std::_Exit (0);
}

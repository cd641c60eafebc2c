// Prints the single-byte mappings of Java's charsets for the table
// generator: for each charset named on the command line a line
// "= NAME", then "HEX CODEPOINT REVERSIBLE" for every byte that decodes
// to one character (REVERSIBLE 1 when the charset encodes that character
// back to the same byte).
import java.nio.ByteBuffer;
import java.nio.CharBuffer;
import java.nio.charset.CharacterCodingException;
import java.nio.charset.Charset;
import java.nio.charset.CharsetDecoder;
import java.nio.charset.CharsetEncoder;
import java.nio.charset.CodingErrorAction;

public class DumpCharsets {
  public static void main(String[] args) {
    StringBuilder out = new StringBuilder();
    for (String name : args) {
      Charset cs = Charset.forName(name);
      CharsetDecoder dec = cs.newDecoder().onMalformedInput(CodingErrorAction.REPORT)
          .onUnmappableCharacter(CodingErrorAction.REPORT);
      CharsetEncoder enc = cs.newEncoder().onMalformedInput(CodingErrorAction.REPORT)
          .onUnmappableCharacter(CodingErrorAction.REPORT);
      out.append("= ").append(name).append('\n');
      for (int b = 0; b < 256; b++) {
        String text;
        try {
          text = dec.decode(ByteBuffer.wrap(new byte[] {(byte) b})).toString();
        } catch (CharacterCodingException e) {
          continue;
        }
        if (text.codePointCount(0, text.length()) != 1) continue;
        boolean back;
        try {
          ByteBuffer o = enc.encode(CharBuffer.wrap(text));
          back = o.remaining() == 1 && (o.get(0) & 0xFF) == b;
        } catch (CharacterCodingException e) {
          back = false;
        }
        out.append(String.format("%02x %X %d%n", b, text.codePointAt(0), back ? 1 : 0));
      }
    }
    System.out.print(out);
  }
}

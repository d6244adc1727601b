export default ['retouch'];

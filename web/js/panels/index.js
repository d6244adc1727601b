export default ['frame'];
